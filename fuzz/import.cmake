brantex_fuzz_target(fuzz_import fuzz_import.cpp LIBS p12 der app)
