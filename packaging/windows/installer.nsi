; The Windows installer of the MV48-T configuration tool.
;   makensis -DVERSION=1.0 -DSTAGE=<folder of the programs> -DINSTALLED_FILES=<list.nsh> \
;            -DOUTFILE=<installer.exe> installer.nsi
; INSTALLED_FILES holds a Delete for each file of STAGE and an RMDir for each of its folders.
; Installs for all users into Program Files, adds Start-menu entries for the window and the
; uninstaller, and optionally puts the folder of mv48t.exe on the user's PATH (/PATH on the
; command line of a silent install). Its pages are Chinese on a Chinese Windows, English elsewhere.
; The uninstaller removes every file, entry and key it made and nothing else: a folder that holds
; other files stays, with them; the user's settings go only when the user says so.

Unicode true
; A 64-bit installer for 64-bit programs: it runs where they run, and writes the 64-bit registry
; view and Program Files without redirection.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "x64.nsh"
!include "StrFunc.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
${StrRep}
${UnStrRep}

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef STAGE
  !error "STAGE (the folder of the programs) is not defined"
!endif
!ifndef INSTALLED_FILES
  !error "INSTALLED_FILES (the list of the files the uninstaller removes) is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "mv48t-tool-${VERSION}-setup.exe"
!endif

!define PRODUCT "MV48-T 配置工具"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\mv48t-tool"
!define SETTINGS_KEY "Software\mv48t-tool"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\MV48-T"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!define MUI_ICON "${STAGE}\mv48t-tool.ico"
!define MUI_UNICON "${STAGE}\mv48t-tool.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\mv48t-tool.exe"

; The licences of the programs and of what ships with them, to read: nothing to accept.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(LicencesWhere)"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSES.txt"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE checkFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the one of a Windows whose language the installer does not have.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString Needs64Bit ${LANG_ENGLISH} "This program needs 64-bit Windows."
LangString Needs64Bit ${LANG_SIMPCHINESE} "本程序需要 64 位 Windows。"
LangString LicencesWhere ${LANG_ENGLISH} "These texts are installed beside the programs: LICENSES.txt, LICENSE.txt and the folder licenses."
LangString LicencesWhere ${LANG_SIMPCHINESE} "这些许可文本安装在程序旁：LICENSES.txt、LICENSE.txt 和 licenses 文件夹。"
LangString FolderNotEmpty ${LANG_ENGLISH} "The folder $INSTDIR already holds files.$\r$\n$\r$\nThe uninstaller will remove only the files this installer puts there. Install into this folder anyway?"
LangString FolderNotEmpty ${LANG_SIMPCHINESE} "文件夹 $INSTDIR 中已有文件。$\r$\n$\r$\n卸载时只删除本安装程序放入的文件。仍然安装到此文件夹吗？"
LangString ProgramSection ${LANG_ENGLISH} "Programs"
LangString ProgramSection ${LANG_SIMPCHINESE} "程序"
LangString PathSection ${LANG_ENGLISH} "Put the command line mv48t on the PATH"
LangString PathSection ${LANG_SIMPCHINESE} "命令行 mv48t 加入 PATH"
LangString RemoveSettings ${LANG_ENGLISH} "Remove this program's settings too?"
LangString RemoveSettings ${LANG_SIMPCHINESE} "同时删除本程序的设置吗？"

; A folder that holds anything but an earlier install of this tool asks first: its files stay
; where they are, and the uninstaller leaves them there.
Function checkFolder
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    Return
  ${EndIf}
  ${DirState} "$INSTDIR" $0
  ${If} $0 == 1
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "$(FolderNotEmpty)" IDYES +2
    Abort
  ${EndIf}
FunctionEnd

Section "!$(ProgramSection)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\mv48t-tool.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\卸载.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\mv48t-tool.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The folder goes on the PATH of the user who installs, once; the uninstaller takes out what was added.
Section /o "$(PathSection)" SecPath
  ReadRegStr $0 HKCU "Environment" "Path"
  ${StrRep} $1 ";$0;" ";$INSTDIR;" ""
  ${If} $1 == ";$0;"
    ${If} $0 == ""
      WriteRegExpandStr HKCU "Environment" "Path" "$INSTDIR"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" "$0;$INSTDIR"
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}
SectionEnd

; /PATH selects the PATH entry, for a silent install.
Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "$(Needs64Bit)"
    Abort
  ${EndIf}
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ReadRegStr $1 HKCU "Environment" "Path"
    ${UnStrRep} $2 ";$1;" ";$INSTDIR;" ";"
    ; Strip the separators the wrapping added.
    StrCpy $2 $2 "" 1
    StrCpy $2 $2 -1
    ; A PATH that held only this folder goes, as it was before the install.
    ${If} $2 == ""
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" "$2"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\卸载.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  !include "${INSTALLED_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The settings hold the port map and the last line settings; a silent uninstall keeps them.
  MessageBox MB_YESNO|MB_DEFBUTTON2 "$(RemoveSettings)" /SD IDNO IDNO keepSettings
    DeleteRegKey HKCU "${SETTINGS_KEY}"
  keepSettings:
SectionEnd
