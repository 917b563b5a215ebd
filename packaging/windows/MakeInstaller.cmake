# Makes the Windows installer from the built bundle and application: stripped copies in
# STAGE, every file dated at SOURCE_DATE_EPOCH (or the last commit's time), so that the
# same commit makes the same installer, then makensis.
foreach(variable BUNDLE APPLICATION STAGE OUTPUT VERSION SOURCE_DIR MAKENSIS STRIP)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "MakeInstaller.cmake needs -D${variable}=...")
    endif()
endforeach()

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR epoch STREQUAL "")
        string(TIMESTAMP epoch "%s" UTC)
    endif()
endif()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
file(COPY "${BUNDLE}/" DESTINATION "${STAGE}/Tavik.vst3")
file(COPY_FILE "${APPLICATION}" "${STAGE}/Tavik.exe")

file(GLOB_RECURSE binaries "${STAGE}/Tavik.vst3/Contents/x86_64-win/*.vst3")
foreach(binary IN LISTS binaries ITEMS "${STAGE}/Tavik.exe")
    # strip dates the PE header from SOURCE_DATE_EPOCH, else from the clock.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${epoch}" "${STRIP}" --strip-unneeded "${binary}"
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND find "${STAGE}" -exec touch --no-dereference --date=@${epoch} {} +
                COMMAND_ERROR_IS_FATAL ANY)

get_filename_component(script_dir "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${epoch}"
        "${MAKENSIS}" -V2 -NOCD
        "-DVERSION=${VERSION}" "-DSTAGE=${STAGE}" "-DOUTFILE=${OUTPUT}" "-DLICENCE=${script_dir}/licence.txt"
        "${script_dir}/Tavik.nsi"
    COMMAND_ERROR_IS_FATAL ANY)
