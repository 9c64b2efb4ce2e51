# Included by this folder's CMakeLists.txt: what the areas need beyond their
# globbed sources.

# The console area's case-folding table, generated from the Unicode data at
# build time (Debian and Ubuntu ship it in the unicode-data package).
set(ZELK_CASEFOLDING_TXT /usr/share/unicode/CaseFolding.txt CACHE FILEPATH
  "The Unicode case-folding data (CaseFolding.txt)")
if(NOT EXISTS ${ZELK_CASEFOLDING_TXT})
  message(FATAL_ERROR "${ZELK_CASEFOLDING_TXT} not found: install the unicode-data package "
    "or set ZELK_CASEFOLDING_TXT")
endif()
set(casefold_table ${CMAKE_CURRENT_BINARY_DIR}/casefold_table.cpp)
add_custom_command(OUTPUT ${casefold_table}
  COMMAND zcasefold ${ZELK_CASEFOLDING_TXT} ${casefold_table}
  DEPENDS zcasefold ${ZELK_CASEFOLDING_TXT}
  COMMENT "Generating the case-folding table"
  VERBATIM)
target_sources(host_kernel32_console PRIVATE ${casefold_table})
set_source_files_properties(${casefold_table} PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/host/internal)

# DOS names ignore letter case through the console area's case folding.
target_link_libraries(host_kernel32_files PUBLIC host_kernel32_console)
