# The framework's plug-in wrappers (VST3, LV2, standalone) are where a host's bytes first
# arrive, and where the framework trusts them the project mends it: the wrappers are built
# from a copy of the framework's plug-in client module, made here from the installed
# framework, with the fixes in plugin/framework-fixes applied (one file a fault, each
# saying what it mends and how to see it). Every build tree does this (native, sanitizer,
# fuzz and cross builds), so every bundle carries the same fixes.
#
# The fixes were written against one release. Configuring stops when the framework is
# another, or when a fix no longer applies exactly: each must then be checked against the
# new sources, and dropped where the framework has mended the fault itself.

set(TAVIK_FIXED_FRAMEWORK_VERSION 7.0.5)
set(TAVIK_FRAMEWORK_FIXES_DIR "${PROJECT_SOURCE_DIR}/plugin/framework-fixes")
set(TAVIK_FIXED_MODULES_DIR "${CMAKE_BINARY_DIR}/fixed-framework")

if(NOT JUCE_VERSION VERSION_EQUAL TAVIK_FIXED_FRAMEWORK_VERSION)
    message(FATAL_ERROR
        "The fixes in plugin/framework-fixes were written for JUCE ${TAVIK_FIXED_FRAMEWORK_VERSION}, "
        "and this is JUCE ${JUCE_VERSION}. Check each fix against the new framework's sources, "
        "drop those it no longer needs and raise TAVIK_FIXED_FRAMEWORK_VERSION in ${CMAKE_CURRENT_LIST_FILE}.")
endif()

find_program(TAVIK_PATCH_PROGRAM patch REQUIRED)

file(GLOB tavik_framework_fixes CONFIGURE_DEPENDS "${TAVIK_FRAMEWORK_FIXES_DIR}/*.patch")
list(SORT tavik_framework_fixes)

# The copy is made again only when the framework or a fix changes, so that configuring
# does not make the wrappers compile again.
set(tavik_fixes_fingerprint "${JUCE_VERSION} ${JUCE_MODULES_DIR}")
foreach(fix IN LISTS tavik_framework_fixes)
    file(SHA256 "${fix}" fix_hash)
    string(APPEND tavik_fixes_fingerprint "\n${fix_hash}")
endforeach()

set(tavik_fixes_stamp "${TAVIK_FIXED_MODULES_DIR}/fixes.stamp")
set(tavik_applied_fingerprint "")
if(EXISTS "${tavik_fixes_stamp}")
    file(READ "${tavik_fixes_stamp}" tavik_applied_fingerprint)
endif()

if(NOT tavik_applied_fingerprint STREQUAL tavik_fixes_fingerprint)
    set(staging "${CMAKE_BINARY_DIR}/fixed-framework-staging")
    file(REMOVE_RECURSE "${staging}" "${TAVIK_FIXED_MODULES_DIR}")
    file(COPY "${JUCE_MODULES_DIR}/juce_audio_plugin_client" DESTINATION "${staging}")

    foreach(fix IN LISTS tavik_framework_fixes)
        get_filename_component(fix_name "${fix}" NAME)

        # The framework's sources end their lines in CR LF, the fixes in LF alone.
        file(STRINGS "${fix}" fixed_files REGEX "^\\+\\+\\+ b/")
        foreach(line IN LISTS fixed_files)
            string(REGEX REPLACE "^\\+\\+\\+ b/([^\t]*).*" "\\1" fixed_file "${line}")
            if(NOT EXISTS "${staging}/${fixed_file}")
                message(FATAL_ERROR "The framework fix ${fix_name} changes ${fixed_file}, which JUCE ${JUCE_VERSION} does not have.")
            endif()
            file(READ "${staging}/${fixed_file}" text)
            string(REPLACE "\r\n" "\n" text "${text}")
            file(WRITE "${staging}/${fixed_file}" "${text}")
        endforeach()

        execute_process(
            COMMAND "${TAVIK_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch --quiet -i "${fix}"
            WORKING_DIRECTORY "${staging}"
            RESULT_VARIABLE failed
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(failed)
            message(FATAL_ERROR "The framework fix ${fix_name} no longer applies to JUCE ${JUCE_VERSION}:\n${output}")
        endif()
    endforeach()

    # The copy keeps the framework's file times, older than any object built from an
    # earlier copy: a file that a fix no longer touches would not be compiled again.
    file(GLOB_RECURSE copied "${staging}/*")
    file(TOUCH ${copied})

    file(RENAME "${staging}" "${TAVIK_FIXED_MODULES_DIR}")
    file(WRITE "${tavik_fixes_stamp}" "${tavik_fixes_fingerprint}")
    list(LENGTH tavik_framework_fixes fix_count)
    message(STATUS "Framework plug-in wrappers: ${fix_count} fixes applied to a copy in ${TAVIK_FIXED_MODULES_DIR}")
endif()

# Every wrapper target of the framework compiles its sources from the copy.
set(tavik_framework_client "${JUCE_MODULES_DIR}/juce_audio_plugin_client/")
set(tavik_fixed_client "${TAVIK_FIXED_MODULES_DIR}/juce_audio_plugin_client/")
foreach(kind IN ITEMS VST3 LV2 Standalone VST AU AUv3 AAX Unity utils)
    set(wrapper juce_audio_plugin_client_${kind})
    if(TARGET ${wrapper})
        get_target_property(sources ${wrapper} INTERFACE_SOURCES)
        if(sources)
            list(TRANSFORM sources REPLACE "^${tavik_framework_client}" "${tavik_fixed_client}")
            set_target_properties(${wrapper} PROPERTIES INTERFACE_SOURCES "${sources}")
        endif()
    endif()
endforeach()

# The copied sources include the module's headers by name as well: those must come from
# the copy too. Call for each target that compiles wrapper sources.
function(tavik_use_fixed_wrappers)
    foreach(target IN LISTS ARGN)
        if(TARGET ${target})
            target_include_directories(${target} BEFORE PRIVATE "${TAVIK_FIXED_MODULES_DIR}")
        endif()
    endforeach()
endfunction()
