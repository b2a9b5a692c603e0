brantex_fuzz_target(fuzz_cmd_params fuzz_cmd_params.cpp LIBS app)
