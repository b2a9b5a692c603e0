find_package(OpenSSL REQUIRED)
# OpenSSL's encoder runs beside ours on the same input, as the speed to match.
brantex_benchmark(base64_bench base64_bench.cpp LIBS pem OpenSSL::Crypto)
