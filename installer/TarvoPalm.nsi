; The installer in the Windows convention: it puts the conduit, Setup.exe
; and README.txt into Program Files\TarvoPalm, registers the conduit with
; the HotSync Manager through Setup.exe, and adds an entry to the programs
; Windows can remove, whose uninstaller unregisters the conduit, offers to
; remove its settings and removes the files. /S installs and uninstalls
; without showing anything; Setup.exe's messages then go to the details
; list and its question is answered by its /answer switch.
;
; Built by makensis with VERSION (3.02), VERSION4 (3.2.0.0), STAGE (the
; folder holding the three files), OUTFILE, ORIGINAL_FILENAME (its name as
; published) and SIZE_KB (the installed size) defined on its command line;
; nothing of the building machine (paths, times) goes into the installer.

Unicode true
SetCompressor /SOLID lzma
SetDateSave off
RequestExecutionLevel admin
ManifestSupportedOS all

!ifndef VERSION | VERSION4 | STAGE | OUTFILE | ORIGINAL_FILENAME | SIZE_KB
  !error "define VERSION, VERSION4, STAGE, OUTFILE, ORIGINAL_FILENAME and SIZE_KB"
!endif

!define PRODUCT "TarvoPalm Conduit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvoPalm"
!define HOTSYNC_KEY "Software\U.S. Robotics\Pilot Desktop"
!define SETTINGS_KEY "Software\Quenlis\TarvoPalm"
; Setup.exe's exit code when it could not register the conduit.
!define SETUP_NOT_REGISTERED 1
; The installer's exit code when the files are installed but the conduit
; could not be registered (0: done; 1: cancelled; 2: not installed).
!define NOT_REGISTERED_LEVEL 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\TarvoPalm"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "TarvoPalm"
VIAddVersionKey /LANG=1033 "CompanyName" "Quenlis"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) Quenlis"
VIAddVersionKey /LANG=1033 "OriginalFilename" "${ORIGINAL_FILENAME}"

!include LogicLib.nsh
!include MUI2.nsh

Var FinishText
Var DoneSubText

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs the ${PRODUCT} ${VERSION} and registers it with the HotSync Manager for your Windows user.$\r$\n$\r$\nPlease close the HotSync Manager before you go on: right-click its icon beside the clock and choose Exit.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$DoneSubText"
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
; A conduit still held by a running HotSync Manager is replaced without a
; restart of Windows (the old file goes at the next one): no reboot choice.
!define MUI_FINISHPAGE_NOREBOOTSUPPORT
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The HotSync Manager's slot that holds this conduit, as Setup.exe finds
; it: the lowest of Application0 to Application255 whose "Name" is exactly
; "TarvoPalm". $0: its number, or -1; $1: its "Conduit" value.
!macro FindRegistration un
Function ${un}FindRegistration
  Push $2
  StrCpy $0 -1
  StrCpy $1 ""
  StrCpy $2 0
  ${Do}
    ClearErrors
    ReadRegStr $1 HKCU "${HOTSYNC_KEY}\Application$2" "Name"
    ${IfNot} ${Errors}
    ${AndIf} $1 S== "TarvoPalm"
      ReadRegStr $1 HKCU "${HOTSYNC_KEY}\Application$2" "Conduit"
      StrCpy $0 $2
      ${Break}
    ${EndIf}
    StrCpy $1 ""
    IntOp $2 $2 + 1
  ${LoopUntil} $2 > 255
  Pop $2
FunctionEnd
!macroend
!insertmacro FindRegistration ""
!insertmacro FindRegistration "un."

; Runs Setup.exe in $INSTDIR with /answer= the word on the stack; its
; messages go to the details list, line by line. $0: its exit code ("error"
; when it could not be started); $1: its messages without their captions.
!macro RunSetup un
Function ${un}RunSetup
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  nsExec::ExecToStack '"$INSTDIR\Setup.exe" /answer=$R0'
  Pop $0
  Pop $R4
  DetailPrint "Setup.exe /answer=$R0:"
  StrCpy $1 ""
  StrCpy $R1 0
  StrCpy $R2 ""
  ${Do}
    StrCpy $R3 $R4 1 $R1
    ${If} $R3 == ""
    ${OrIf} $R3 == "$\n"
      DetailPrint "  $R2"
      ${If} $R2 != "TarvoPalm Conduit installer"
        StrCpy $1 "$1$R2$\r$\n"
      ${EndIf}
      StrCpy $R2 ""
      ${IfThen} $R3 == "" ${|} ${Break} ${|}
    ${ElseIf} $R3 != "$\r"
      StrCpy $R2 "$R2$R3"
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro RunSetup ""
!insertmacro RunSetup "un."

Function .onInit
  ; Program Files can only be written with administrator rights; Vista and
  ; later ask for them because of RequestExecutionLevel.
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "The ${PRODUCT} is installed into Program Files, which only an administrator may change.$\r$\n$\r$\nPlease run the installer as an administrator, or install from the zip file into a folder of your own (see its README.txt)." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  ; A HotSync Manager that is still running keeps the conduit it loaded
  ; until it ends: that file cannot be replaced or deleted, but it can be
  ; renamed, and goes when Windows restarts. The running HotSync Manager
  ; goes on with it until it is restarted.
  ${If} ${FileExists} "$INSTDIR\TarvoPalmConduit.dll"
    ClearErrors
    Delete "$INSTDIR\TarvoPalmConduit.dll"
    ${If} ${Errors}
      Delete "$INSTDIR\TarvoPalmConduit.dll.old"
      Rename "$INSTDIR\TarvoPalmConduit.dll" "$INSTDIR\TarvoPalmConduit.dll.old"
      Delete /REBOOTOK "$INSTDIR\TarvoPalmConduit.dll.old"
    ${EndIf}
  ${EndIf}
  File "${STAGE}\TarvoPalmConduit.dll"
  File "${STAGE}\Setup.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quenlis"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

  ; An earlier registration goes first, wherever it points, so that the
  ; HotSync Manager loads the conduit just installed.
  Call FindRegistration
  ${DoWhile} $0 >= 0
    Push yes
    Call RunSetup
    ${IfThen} $0 != 0 ${|} ${Break} ${|}
    Call FindRegistration
  ${Loop}
  Push no
  Call RunSetup
  ${If} $0 == 0
    StrCpy $DoneSubText "The ${PRODUCT} is installed and registered."
    StrCpy $FinishText "The ${PRODUCT} is installed and registered with the HotSync Manager.$\r$\n$\r$\nStart the HotSync Manager again and HotSync your handheld."
    ${If} ${RebootFlag}
      StrCpy $FinishText "The ${PRODUCT} is installed and registered with the HotSync Manager.$\r$\n$\r$\nThe HotSync Manager is still running with the conduit it had: please close it (right-click its icon beside the clock, Exit) and start it again."
    ${EndIf}
  ${Else}
    ${If} $0 == "error"
      StrCpy $1 "Setup.exe could not be started."
    ${EndIf}
    MessageBox MB_OK|MB_ICONEXCLAMATION "The ${PRODUCT} is installed in $INSTDIR, but it could not be registered with the HotSync Manager:$\r$\n$\r$\n$1$\r$\nWhen that is put right, run Setup.exe in $INSTDIR." /SD IDOK
    StrCpy $DoneSubText "The ${PRODUCT} is installed, but not registered."
    StrCpy $FinishText "The ${PRODUCT} is installed in $INSTDIR, but not registered with the HotSync Manager.$\r$\n$\r$\nWhen the HotSync Manager is installed for your Windows user, run Setup.exe in that folder."
    SetErrorLevel ${NOT_REGISTERED_LEVEL}
  ${EndIf}
SectionEnd

; Whether $1 names the conduit of this folder: in its own form, or in the
; short form Setup.exe registers for a path the HotSync Manager could not
; load as it stands.
Function un.IsThisConduit
  Push $2
  GetFullPathName /SHORT $2 "$INSTDIR\TarvoPalmConduit.dll"
  ${If} $1 == "$INSTDIR\TarvoPalmConduit.dll"
  ${OrIf} $1 == $2
    StrCpy $1 1
  ${Else}
    StrCpy $1 0
  ${EndIf}
  Pop $2
FunctionEnd

Section "Uninstall"
  ; Only a registration of the conduit in this folder is removed; one of a
  ; copy elsewhere belongs to that copy.
  Call un.FindRegistration
  ${DoWhile} $0 >= 0
    Call un.IsThisConduit
    ${IfThen} $1 != 1 ${|} ${Break} ${|}
    ${If} ${FileExists} "$INSTDIR\Setup.exe"
      Push yes
      Call un.RunSetup
    ${Else}
      DeleteRegKey HKCU "${HOTSYNC_KEY}\Application$0"
      StrCpy $0 0
    ${EndIf}
    ${IfThen} $0 != 0 ${|} ${Break} ${|}
    Call un.FindRegistration
  ${Loop}

  MessageBox MB_YESNO|MB_ICONQUESTION "Remove the ${PRODUCT}'s settings too?$\r$\n$\r$\nThey hold the proxy, the user name and the proxy password (scrambled). Answer No to keep them for a later installation." /SD IDYES IDNO keepSettings
    DeleteRegKey HKLM "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKLM "Software\Quenlis"
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Quenlis"
  keepSettings:

  ; A HotSync Manager that is still running holds the conduit until it
  ; ends; the file then goes when Windows restarts.
  Delete /REBOOTOK "$INSTDIR\TarvoPalmConduit.dll"
  Delete /REBOOTOK "$INSTDIR\TarvoPalmConduit.dll.old"
  Delete "$INSTDIR\Setup.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${RebootFlag}
    MessageBox MB_OK|MB_ICONINFORMATION "TarvoPalmConduit.dll is still in use by the HotSync Manager. It is removed when Windows restarts." /SD IDOK
  ${EndIf}
SectionEnd
