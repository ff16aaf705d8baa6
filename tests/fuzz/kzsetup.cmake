# The whole-program target runs on the demo product.
target_link_libraries(fuzz_kzsetup PRIVATE kzdemo_lib)
