# Where `cmake --install` (and so the Debian package) puts Tavik on Linux: the bundles
# where VST3 and LV2 hosts look, the programs, the application's menu entry and icon.
# The Windows installer is made by packaging/windows/ from the built bundle instead.
if(WIN32)
    return()
endif()

include(GNUInstallDirs)

# The bundles are folders the framework fills after the link: install them whole. A
# plug-in module is loaded, not run, so it gets a library's permissions.
install(DIRECTORY "$<TARGET_FILE_DIR:Tavik_VST3>/../../" DESTINATION lib/vst3/Tavik.vst3)
if(TARGET Tavik_LV2)
    install(DIRECTORY "$<TARGET_FILE_DIR:Tavik_LV2>/" DESTINATION lib/lv2/Tavik.lv2)
endif()

# The factory presets' VST3 files, where VST3 hosts on Linux look for a plug-in's
# presets; the LV2 bundle carries its own (presets.ttl).
if(TAVIK_VST3_PRESETS)
    install(DIRECTORY "${TAVIK_VST3_PRESETS}/" DESTINATION "${CMAKE_INSTALL_DATADIR}/vst3/presets/KELVOR/Tavik")
endif()

install(PROGRAMS "$<TARGET_FILE:Tavik_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME tavik)
install(TARGETS tavik-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(FILES resources/tavik.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES resources/tavik.png DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps")
