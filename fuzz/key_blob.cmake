brantex_fuzz_target(fuzz_key_blob fuzz_key_blob.cpp LIBS der)
