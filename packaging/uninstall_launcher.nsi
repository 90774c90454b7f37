; uninstall.exe, built by the setup's script (NSIS.template.in), which
; defines OUT_FILE, SIGNING, ICON, APP_NAME, VERSION, DISPLAY_VERSION, VENDOR,
; IN_PLACE_UNINSTALLER, DEFINED_EXIT_CODES (the file that defines the codes
; of exit_codes.tsv) and PLUGIN_DIR (installer_support.dll's folder).
;   uninstall.exe [switches]
; Runs the uninstaller beside it in place, with the same switches, and ends
; with its exit code. Started bare, an NSIS uninstaller goes on in a copy of
; itself and ends at once with 0; run in place (_?=) it ends when it is done.
; Exit code EXIT_NOT_STARTED: that uninstaller could not be started. With
; /LOG=<file>, it logs each end too, after the uninstaller's own lines.
Unicode true
Target amd64-unicode
; Not solid: a solid block is unpacked into a file in the user's temporary
; folder when the program starts, before any of its script runs, and read
; from there, where another program of the user can write it while an
; elevated run uses it; each file compressed on its own is read from the
; program itself.
SetCompressor lzma
SilentInstall silent
; The uninstaller asks for rights itself, where its mode needs them.
RequestExecutionLevel user
!include "${SIGNING}"
!addplugindir /amd64-unicode "${PLUGIN_DIR}"
!include FileFunc.nsh
!include LogicLib.nsh
!include "${DEFINED_EXIT_CODES}"

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
Icon "${ICON}"
VIProductVersion "${VERSION}"
VIAddVersionKey ProductName "${APP_NAME}"
VIAddVersionKey ProductVersion "${DISPLAY_VERSION}"
VIAddVersionKey FileVersion "${DISPLAY_VERSION}"
VIAddVersionKey FileDescription "${APP_NAME} uninstaller"
VIAddVersionKey CompanyName "${VENDOR}"

Function .onInit
  ; Before the first plugin call, as the setup's script does (its
  ; UseProtectedTemporaryFolder): started with administrator rights, this
  ; program keeps NSIS's plugin folder in Program Files, where users may add
  ; nothing.
  ClearErrors
  GetTempFileName $R0 "$PROGRAMFILES64"
  ${IfNot} ${Errors}
    Delete $R0
    UnsafeStrCpy $TEMP "$PROGRAMFILES64"
  ${EndIf}
  installer_support::OpenLog "${APP_NAME} ${DISPLAY_VERSION} uninstall.exe of $EXEDIR"
  ${GetParameters} $R0
  ; Waits as long as the uninstaller runs, without a bound: waiting for it is
  ; this program's whole job, and its wizard takes as long as the user needs.
  ; _?= takes the rest of the line: it goes last.
  ClearErrors
  ExecWait '"$EXEDIR\${IN_PLACE_UNINSTALLER}" $R0 _?=$EXEDIR' $R1
  ${If} ${Errors}
    installer_support::LogProblem "$EXEDIR\${IN_PLACE_UNINSTALLER} could not be started"
    MessageBox MB_OK|MB_ICONSTOP "$EXEDIR\${IN_PLACE_UNINSTALLER} could not be started." /SD IDOK
    StrCpy $R1 ${EXIT_NOT_STARTED}
  ${ElseIf} $R1 == 0
    installer_support::Log "$EXEDIR\${IN_PLACE_UNINSTALLER} ended with 0"
  ${Else}
    ; Its own last line, above, says why.
    installer_support::LogProblem "$EXEDIR\${IN_PLACE_UNINSTALLER} ended with $R1"
  ${EndIf}
  SetErrorLevel $R1
  Quit
FunctionEnd

Section
SectionEnd
