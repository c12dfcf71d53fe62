; The suite's launcher for Windows workstations. Built by the CMake target "installer"
; (makensis -DVERSION=... -DSTAGE=<staged program folder> -DOUTFILE=...). Run silently with /S.
;
; Installs the program folder into Program Files (the program, Qt's and the runtime's DLLs, the
; administrators' tools), lets the suite's users write %ProgramData%\TQSUITE\programs and
; HKLM\SOFTWARE\TQCONF (32-bit view) and nothing else, adds a Start-menu entry and a start at
; every user's login. The uninstaller removes the program and those entries and leaves the
; settings, the administrator's layer, the connection file and the downloaded programs in place.
; A 64-bit installer for the 64-bit program (and Wine without its 32-bit half can run it).
Target amd64-unicode
!include x64.nsh

Name "TQSUITE"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\TQSUITE"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails nevershow

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TQSUITE"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Program"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  ; The rights of the suite's users: a failure is reported and the installation stops.
  ExecWait '"$INSTDIR\tqsuite-grant.exe"' $0
  StrCmp $0 "0" granted
    DetailPrint "tqsuite-grant failed ($0)"
    SetErrorLevel 2
    Abort "The suite's users could not be given their rights (tqsuite-grant: $0)."
  granted:
  CreateDirectory "$SMPROGRAMS\TQSUITE"
  CreateShortCut "$SMPROGRAMS\TQSUITE\TQSUITE.lnk" "$INSTDIR\tqmain.exe"
  WriteRegStr HKLM "${RUN_KEY}" "TQSUITE" '"$INSTDIR\tqmain.exe"'
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TQSUITE"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  DeleteRegValue HKLM "${RUN_KEY}" "TQSUITE"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$SMPROGRAMS\TQSUITE\TQSUITE.lnk"
  RMDir "$SMPROGRAMS\TQSUITE"
  RMDir /r "$INSTDIR"
SectionEnd
