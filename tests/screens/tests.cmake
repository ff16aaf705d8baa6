# The screen texts are compared on whole runs, first installations from the demo diskettes too.
target_link_libraries(test_screens PRIVATE kzdemo_diskettes)
