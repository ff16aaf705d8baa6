# The tool tests run the built demo builder.
target_compile_definitions(test_tools PRIVATE KZDEMO_EXE="$<TARGET_FILE:kzdemo>")
add_dependencies(test_tools kzdemo)
