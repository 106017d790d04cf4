# Unicode tables generated from Debian's unicode-data package at build time.
set(TALVO_UCD_DIR /usr/share/unicode CACHE PATH "Folder of the Unicode Character Database")
set(TALVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${TALVO_GENERATED_DIR})
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TALVO_UNICODE_GENERATED ${TALVO_GENERATED_DIR}/unicode_tables.inc)
add_custom_command(
  OUTPUT ${TALVO_UNICODE_GENERATED}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_unicode_tables.py
          ${TALVO_UCD_DIR} ${TALVO_UNICODE_GENERATED}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_unicode_tables.py
          ${TALVO_UCD_DIR}/UnicodeData.txt
          ${TALVO_UCD_DIR}/CompositionExclusions.txt
  COMMENT "Generating Unicode tables"
  VERBATIM)

# The normaliser's conformance file ships compressed.
set(TALVO_NORMALIZATION_TEST ${CMAKE_BINARY_DIR}/NormalizationTest.txt)
add_custom_command(
  OUTPUT ${TALVO_NORMALIZATION_TEST}
  COMMAND sh -c "bzip2 -dc '${TALVO_UCD_DIR}/NormalizationTest.txt.bz2' > '${TALVO_NORMALIZATION_TEST}'"
  DEPENDS ${TALVO_UCD_DIR}/NormalizationTest.txt.bz2
  VERBATIM)
add_custom_target(talvo_normalization_test DEPENDS ${TALVO_NORMALIZATION_TEST})
