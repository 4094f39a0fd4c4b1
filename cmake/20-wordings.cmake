# The table of the runtime's texts, generated from the text source file.
set(QYR_WORDINGS_DEF ${CMAKE_CURRENT_SOURCE_DIR}/qyrbelrte/_qrte/_raz/fwtdb/corewordingkey.def)
set(QYR_WORDINGS_TXT ${CMAKE_CURRENT_SOURCE_DIR}/qyrbelrte/_qrte/_raz/fwtdb/corewordings.txt)
set(QYR_WORDINGS_INC ${QYR_GEN_DIR}/corewordings_plain.inc)
add_custom_command(OUTPUT ${QYR_WORDINGS_INC}
  COMMAND ${Python_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_wordings_plain.py
          ${QYR_WORDINGS_DEF} ${QYR_WORDINGS_TXT} ${QYR_WORDINGS_INC}
  DEPENDS ${QYR_WORDINGS_DEF} ${QYR_WORDINGS_TXT} ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_wordings_plain.py
  COMMENT "Generating the text table")
add_custom_target(qyr_wordings DEPENDS ${QYR_WORDINGS_INC})
list(APPEND QYR_GENERATED_DEPS qyr_wordings)
