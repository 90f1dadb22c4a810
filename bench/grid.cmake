# The preview grid's benchmark drives the test tree's copy of the program,
# whose widget-place probe aims its clicks, and takes the 4x4 layout's
# index from the grid's own table.
target_link_libraries(bench_grid PRIVATE halvo_app_video)
if(TARGET HalvoClientProbed)
  target_compile_definitions(bench_grid PRIVATE HALVO_CLIENT_PROGRAM="$<TARGET_FILE:HalvoClientProbed>")
  add_dependencies(bench_grid HalvoClientProbed)
else()
  # Without it the benchmark only says so.
  target_compile_definitions(bench_grid PRIVATE HALVO_CLIENT_PROGRAM="")
endif()
