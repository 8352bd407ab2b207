; The installer in the Windows convention: it shows the first part of
; README.txt, puts the conduit, Setup.exe and README.txt into Program
; Files\TarvoPalm, registers the conduit with the HotSync Manager through
; Setup.exe, adds a TarvoPalm folder to the Start menu and an entry to the
; programs Windows can remove, whose uninstaller unregisters the conduit,
; offers to remove its settings and removes the files and the folder. When
; this Windows user has no HotSync Manager it says so before it copies
; anything and offers to install the files alone. /S installs and
; uninstalls without showing anything; Setup.exe's question is then
; answered by its /answer switch, and the details list says what was done.
;
; Built by makensis with VERSION (3.02), VERSION4 (3.2.0.0), STAGE (the
; folder holding the three files), README_PAGE (the text of the readme
; page), OUTFILE and ORIGINAL_FILENAME (its name as published) defined on
; its command line; nothing of the building machine (paths, times) goes
; into the installer.

Unicode true
SetCompressor /SOLID lzma
SetDateSave off
RequestExecutionLevel admin
ManifestSupportedOS all

!ifndef VERSION | VERSION4 | STAGE | README_PAGE | OUTFILE | ORIGINAL_FILENAME
  !error "define VERSION, VERSION4, STAGE, README_PAGE, OUTFILE and ORIGINAL_FILENAME"
!endif

!define PRODUCT "TarvoPalm Conduit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvoPalm"
!define HOTSYNC_KEY "Software\U.S. Robotics\Pilot Desktop"
!define SETTINGS_KEY "Software\Quenlis\TarvoPalm"
; The Start menu's folder, in the menu of all users (SetShellVarContext all
; in .onInit and un.onInit), as the files and the list of programs are
; everyone's.
!define START_MENU "$SMPROGRAMS\TarvoPalm"
; The status page of the rate service that runs on this PC, at the
; conduit's built-in address.
!define STATUS_PAGE "http://127.0.0.1:8765/status"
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
; 1 when this Windows user has no HotSync Manager (found in .onInit): the
; files are installed, nothing is registered.
Var NoHotSync
Var WelcomeText

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "$WelcomeText"
!insertmacro MUI_PAGE_WELCOME
; Until the project has a licence, the readme page takes the licence
; page's place: what the conduit is and where its rates come from.
!define MUI_PAGE_HEADER_TEXT "Read me"
!define MUI_PAGE_HEADER_SUBTEXT "What the ${PRODUCT} does and where its rates come from."
!define MUI_LICENSEPAGE_TEXT_TOP "From README.txt, which is installed with the conduit:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "README.txt also tells how to set up a proxy, how to remove the conduit and what its messages in the HotSync Log mean."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${README_PAGE}"
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$DoneSubText"
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$FinishText"
; Room for seven lines above the Show Readme box: every finish text below
; takes at most six at the width of the page (the folder on a line of its
; own).
!define MUI_FINISHPAGE_TEXT_LARGE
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

; Runs Setup.exe in $INSTDIR with /answer= the word on the stack. $0: its
; exit code ("error" when it could not be started); $1: its messages
; without their captions. Its messages are the details of a run that
; failed; a run that did its work is told by the caller, in words of what
; was done (the question Setup.exe asks is one nobody saw).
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
  ${If} $0 != 0
    DetailPrint "Setup.exe /answer=$R0 ended with status $0:"
  ${EndIf}
  StrCpy $1 ""
  StrCpy $R1 0
  StrCpy $R2 ""
  ${Do}
    StrCpy $R3 $R4 1 $R1
    ${If} $R3 == ""
    ${OrIf} $R3 == "$\n"
      ${If} $R2 != "TarvoPalm Conduit installer"
        StrCpy $1 "$1$R2$\r$\n"
        ${IfThen} $0 != 0 ${|} DetailPrint "  $R2" ${|}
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
  SetShellVarContext all
  ; Program Files can only be written with administrator rights; Vista and
  ; later ask for them because of RequestExecutionLevel.
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "The ${PRODUCT} is installed into Program Files, which only an administrator may change.$\r$\n$\r$\nPlease run the installer as an administrator, or install from the zip file into a folder of your own (see its README.txt)." /SD IDOK
    Abort
  ${EndIf}

  ; The HotSync Manager keeps its conduit slots per Windows user, in a key
  ; that Setup.exe finds missing or without a slot when this user has none.
  StrCpy $NoHotSync 0
  StrCpy $WelcomeText "This installs the ${PRODUCT} ${VERSION} and registers it with the HotSync Manager for your Windows user.$\r$\n$\r$\nPlease close the HotSync Manager before you go on: right-click its icon beside the clock and choose Exit.$\r$\n$\r$\nClick Next to continue."
  EnumRegKey $0 HKCU "${HOTSYNC_KEY}" 0
  ${If} $0 == ""
    StrCpy $WelcomeText "This installs the files of the ${PRODUCT} ${VERSION}, without registering it.$\r$\n$\r$\nClick Next to continue."
    StrCpy $NoHotSync 1
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "The HotSync Manager was not found for this Windows user, so the ${PRODUCT} cannot be registered with it now.$\r$\n$\r$\nThe conduit's files can be installed all the same. To register it later, install Palm Desktop with the HotSync Manager (or start the HotSync Manager once as this user), then run Setup.exe in the installation folder.$\r$\n$\r$\nInstall the files without registering the conduit?" /SD IDYES IDYES filesOnly
      SetErrorLevel 1
      Quit
    filesOnly:
  ${EndIf}
FunctionEnd

; The size of what is installed, in KB rounded up, for the list of
; programs: every file in $INSTDIR but a conduit set aside for deletion at
; the next restart. $0: the size.
Function InstalledSize
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 0
  FindFirst $1 $2 "$INSTDIR\*.*"
  ${DoWhile} $2 != ""
    ${IfNot} ${FileExists} "$INSTDIR\$2\*.*"
    ${AndIf} $2 != "TarvoPalmConduit.dll.old"
      FileOpen $3 "$INSTDIR\$2" r
      FileSeek $3 0 END $4
      FileClose $3
      IntOp $0 $0 + $4
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
  IntOp $0 $0 + 1023
  IntOp $0 $0 / 1024
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Registers the conduit of $INSTDIR with the HotSync Manager through
; Setup.exe, after removing an earlier registration, wherever it points,
; so that the HotSync Manager loads the conduit just installed. $0: 0 when
; it is registered; $1: otherwise why not.
Function Register
  Push $2
  Push $3
  Call FindRegistration
  ${DoWhile} $0 >= 0
    StrCpy $2 $0
    StrCpy $3 $1
    Push yes
    Call RunSetup
    ${IfThen} $0 != 0 ${|} ${Break} ${|}
    Call FindRegistration
    ${If} $0 == $2
      StrCpy $0 1
      StrCpy $1 "Could not remove an earlier registration from the HotSync Manager (Application$2): $3"
      DetailPrint $1
      ${Break}
    ${EndIf}
    DetailPrint "Removed an earlier registration from the HotSync Manager (Application$2): $3"
  ${Loop}
  ${If} $0 < 0
    Push no
    Call RunSetup
  ${EndIf}
  ${If} $0 == 0
    Call FindRegistration
    DetailPrint "Registered with the HotSync Manager (Application$0): $1"
    StrCpy $0 0
  ${ElseIf} $0 == "error"
    StrCpy $1 "Setup.exe could not be started."
    DetailPrint $1
  ${EndIf}
  Pop $3
  Pop $2
FunctionEnd

Section "${PRODUCT}"
  SetOutPath "$INSTDIR"
  ; A HotSync Manager that is still running keeps the conduit it loaded
  ; until it ends: that file cannot be replaced or deleted, but it can be
  ; renamed, and goes when Windows restarts. The running HotSync Manager
  ; goes on with it until it is restarted. One set aside by an earlier
  ; installation goes now, or at the next restart while it is still held.
  ${If} ${FileExists} "$INSTDIR\TarvoPalmConduit.dll.old"
    Delete /REBOOTOK "$INSTDIR\TarvoPalmConduit.dll.old"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\TarvoPalmConduit.dll"
    ClearErrors
    Delete "$INSTDIR\TarvoPalmConduit.dll"
    ${If} ${Errors}
      Rename "$INSTDIR\TarvoPalmConduit.dll" "$INSTDIR\TarvoPalmConduit.dll.old"
      Delete /REBOOTOK "$INSTDIR\TarvoPalmConduit.dll.old"
    ${EndIf}
  ${EndIf}
  File "${STAGE}\TarvoPalmConduit.dll"
  File "${STAGE}\Setup.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "${START_MENU}"
  CreateShortCut "${START_MENU}\Read me.lnk" "$INSTDIR\README.txt"
  WriteINIStr "${START_MENU}\Rate service status.url" "InternetShortcut" "URL" "${STATUS_PAGE}"
  CreateShortCut "${START_MENU}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Uninstall.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quenlis"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Readme" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  Call InstalledSize
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $NoHotSync == 1
    DetailPrint "Not registered: the HotSync Manager was not found for this Windows user."
    StrCpy $DoneSubText "The ${PRODUCT} is installed, but not registered."
    StrCpy $FinishText "The ${PRODUCT}'s files are installed, but the conduit is not registered.$\r$\n$\r$\nOnce the HotSync Manager is installed for your Windows user, run Setup.exe in this folder:$\r$\n$INSTDIR"
    SetErrorLevel ${NOT_REGISTERED_LEVEL}
    Return
  ${EndIf}
  Call Register
  ${If} $0 == 0
    StrCpy $DoneSubText "The ${PRODUCT} is installed and registered."
    StrCpy $FinishText "The ${PRODUCT} is installed and registered with the HotSync Manager.$\r$\n$\r$\nStart the HotSync Manager again and HotSync your handheld."
    ${If} ${RebootFlag}
      StrCpy $FinishText "The ${PRODUCT} is installed and registered.$\r$\n$\r$\nThe HotSync Manager still runs the conduit it had: close it (right-click its icon beside the clock, Exit) and start it again."
    ${EndIf}
  ${Else}
    ; Setup.exe's own words say what went wrong and what to do; the box
    ; names neither the HotSync Manager nor a next step of its own beside
    ; them.
    MessageBox MB_OK|MB_ICONEXCLAMATION "The files are installed in $INSTDIR, but the conduit is not registered. Setup.exe, which registers it, says:$\r$\n$\r$\n$1" /SD IDOK
    StrCpy $DoneSubText "The ${PRODUCT} is installed, but not registered."
    StrCpy $FinishText "The ${PRODUCT}'s files are installed, but the conduit is not registered, for the reason Setup.exe gave.$\r$\n$\r$\nWhen that is put right, run this installer again."
    SetErrorLevel ${NOT_REGISTERED_LEVEL}
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; Whether $1 names the conduit of this folder: in its own form, or in the
; form Setup.exe registers for a path the HotSync Manager could not load
; as it stands, the folder's short path with the file's long name.
Function un.IsThisConduit
  Push $2
  GetFullPathName /SHORT $2 "$INSTDIR"
  ${If} $1 == "$INSTDIR\TarvoPalmConduit.dll"
  ${OrIf} $1 == "$2\TarvoPalmConduit.dll"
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
    StrCpy $R0 $0
    StrCpy $R1 $1
    Call un.IsThisConduit
    ${If} $1 != 1
      DetailPrint "Kept the registration of another copy (Application$R0): $R1"
      ${Break}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\Setup.exe"
      Push yes
      Call un.RunSetup
      ${IfThen} $0 != 0 ${|} ${Break} ${|}
    ${Else}
      DeleteRegKey HKCU "${HOTSYNC_KEY}\Application$R0"
    ${EndIf}
    Call un.FindRegistration
    ${If} $0 == $R0
      DetailPrint "Could not unregister from the HotSync Manager (Application$R0): $R1"
      ${Break}
    ${EndIf}
    DetailPrint "Unregistered from the HotSync Manager (Application$R0): $R1"
  ${Loop}

  MessageBox MB_YESNO|MB_ICONQUESTION "Remove the ${PRODUCT}'s settings too?$\r$\n$\r$\nThey hold the proxy, the user name and the proxy password (scrambled). Answer No to keep them for a later installation." /SD IDYES IDNO keepSettings
    DeleteRegKey HKLM "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKLM "Software\Quenlis"
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Quenlis"
    DetailPrint "Removed the conduit's settings."
    Goto settingsDone
  keepSettings:
    DetailPrint "Kept the conduit's settings."
  settingsDone:

  Delete "${START_MENU}\Read me.lnk"
  Delete "${START_MENU}\Rate service status.url"
  Delete "${START_MENU}\Uninstall ${PRODUCT}.lnk"
  RMDir "${START_MENU}"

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
