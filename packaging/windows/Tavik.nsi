; The Windows installer: the VST3 bundle into the system's VST3 folder, where every
; VST3 host looks, and the standalone application with a Start-menu entry into
; Program Files. Built by MakeInstaller.cmake, which passes the defines below.
;   VERSION   0.9.0          STAGE   folder holding Tavik.vst3 and Tavik.exe
;   OUTFILE   installer path LICENCE the licence page's text
; Silent install and uninstall: Tavik-...-setup.exe /S, Uninstall.exe /S.

; A 64-bit installer, like the plug-in it installs (and Wine without its 32-bit part runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "x64.nsh"

!define PUBLISHER "KELVOR"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavik"

Name "Tavik ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tavik"
RequestExecutionLevel admin
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tavik"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "Tavik ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "KELVOR, GNU GPL version 3 or later"

!define MUI_WELCOMEPAGE_TEXT "This installs the Tavik saturation effect:$\r$\n$\r$\n\
the VST3 plug-in in $COMMONFILES64\VST3, where VST3 hosts find it, and the standalone \
application, with an entry in the Start menu.$\r$\n$\r$\nClose your audio software before you go on."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "Tavik needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Tavik"
    SetShellVarContext all

    ; A bundle left by an earlier version goes first, so that no stale file stays in it.
    RMDir /r "$COMMONFILES64\VST3\Tavik.vst3"
    SetOutPath "$COMMONFILES64\VST3\Tavik.vst3"
    File /r "${STAGE}\Tavik.vst3\*"

    SetOutPath "$INSTDIR"
    File "${STAGE}\Tavik.exe"
    File /oname=Licence.txt "${LICENCE}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Tavik.lnk" "$INSTDIR\Tavik.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tavik"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://kelvor.example"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tavik.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all

    RMDir /r "$COMMONFILES64\VST3\Tavik.vst3"
    ; The VST3 folder itself only if nothing else is in it.
    RMDir "$COMMONFILES64\VST3"

    Delete "$SMPROGRAMS\Tavik.lnk"
    Delete "$INSTDIR\Tavik.exe"
    Delete "$INSTDIR\Licence.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
