; uninstall.exe, built by the setup's script (NSIS.template.in), which
; defines OUT_FILE, SIGNING, ICON, APP_NAME, VERSION, DISPLAY_VERSION, VENDOR,
; IN_PLACE_UNINSTALLER and DEFINED_EXIT_CODES (the file that defines the
; codes of exit_codes.tsv).
;   uninstall.exe [switches]
; Runs the uninstaller beside it in place, with the same switches, and ends
; with its exit code. Started bare, an NSIS uninstaller goes on in a copy of
; itself and ends at once with 0; run in place (_?=) it ends when it is done.
; Exit code EXIT_NOT_STARTED: that uninstaller could not be started.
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
  ${GetParameters} $R0
  ; Waits as long as the uninstaller runs, without a bound: waiting for it is
  ; this program's whole job, and its wizard takes as long as the user needs.
  ; _?= takes the rest of the line: it goes last.
  ClearErrors
  ExecWait '"$EXEDIR\${IN_PLACE_UNINSTALLER}" $R0 _?=$EXEDIR' $R1
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "$EXEDIR\${IN_PLACE_UNINSTALLER} could not be started." /SD IDOK
    StrCpy $R1 ${EXIT_NOT_STARTED}
  ${EndIf}
  SetErrorLevel $R1
  Quit
FunctionEnd

Section
SectionEnd
