# Test builds sign talvo.exe with the test signer of tools/test-signing.sh after every link,
# so that under Wine it passes its own install check (the build pins that signer through
# TALVO_SIGNER_THUMBPRINT). Release builds leave this empty and are signed separately.
set(TALVO_TEST_SIGNING_DIR "" CACHE PATH "Folder made by tools/test-signing.sh; when set, talvo.exe is signed with its test signer")
if(TALVO_TEST_SIGNING_DIR)
  add_custom_command(TARGET talvo POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/test-signing.sh sign ${TALVO_TEST_SIGNING_DIR} signer
            $<TARGET_FILE:talvo> $<TARGET_FILE:talvo>.signed
    COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:talvo>.signed $<TARGET_FILE:talvo>
    VERBATIM)
endif()
