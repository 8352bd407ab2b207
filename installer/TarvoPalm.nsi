; The installer in the Windows convention: it shows the first part of
; README.txt, puts the conduit, Setup.exe and README.txt into Program
; Files\TarvoPalm, registers the conduit with the HotSync Manager through
; Setup.exe, adds a TarvoPalm folder to the Start menu and an entry to the
; programs Windows can remove, whose uninstaller unregisters the conduit,
; offers to remove its settings and removes the files and the folder. When
; this Windows user has no HotSync Manager it says so before it copies
; anything and offers to install the files alone. /S installs and
; uninstalls without showing anything; Setup.exe's question is then
; answered by its /answer switch, and the details list says what was done
; (install.log in the folder holds it too).
;
; Its second component, "Rate service on this PC", installs rate-service.exe
; and its CA bundle beside the conduit and lets rate-service.exe install-service
; register and start the Windows service TarvoPalmRates, which answers the
; conduit at its built-in address; the uninstaller removes the service with
; remove-service and offers to remove its state folder (the store of rates,
; its settings file, its log). /NOSERVICE on the command line leaves the
; component out of a silent installation.
;
; Built by makensis with VERSION (3.02), VERSION4 (3.2.0.0), STAGE (the
; folder holding the files), README_PAGE (the text of the readme page),
; OUTFILE and ORIGINAL_FILENAME (its name as published) defined on its
; command line, and SERVICE_NOT_CHECKED for a build whose conduit asks a
; rate service elsewhere (the component is then there, but not checked);
; nothing of the building machine (paths, times) goes into the installer.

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
; could not be registered (0: done; 1: cancelled; 2: not installed), and
; when the conduit is registered but the rate service on this PC does not
; run (its port taken, say).
!define NOT_REGISTERED_LEVEL 3
!define SERVICE_NOT_RUNNING_LEVEL 4
; The rate service's entry under the service control manager, and its
; state folder (the store, the settings file, the log) in the common
; application data folder ($APPDATA in the context of all users).
!define SERVICE_NAME "TarvoPalmRates"
!define SERVICE_KEY "System\CurrentControlSet\Services\${SERVICE_NAME}"
!define SERVICE_STATE "$APPDATA\TarvoPalm\Rates"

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

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include Sections.nsh

Var FinishText
Var DoneSubText
; install.log in the installation folder while the installation writes it
; (the details, line by line), else empty.
Var InstallLog
; 1 when the conduit is registered with the HotSync Manager.
Var Registered
; 1 when the rate service's component was installed and the service runs.
Var ServiceRuns
; 1 when a running HotSync Manager holds the conduit that was replaced.
Var ConduitHeld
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
!define MUI_LICENSEPAGE_TEXT_BOTTOM "README.txt also tells how to see that the rate service works, how to set up a proxy, how to remove the conduit and what its messages in the HotSync Log mean."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${README_PAGE}"
!insertmacro MUI_PAGE_COMPONENTS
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

; Detail TEXT: a line of the details list, written to install.log as well
; while the installation keeps it.
!macro Detail text
  DetailPrint "${text}"
  ${If} $InstallLog != ""
    FileWrite $InstallLog "${text}$\r$\n"
  ${EndIf}
!macroend
!define Detail "!insertmacro Detail"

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
    ${Detail} "Setup.exe /answer=$R0 ended with status $0:"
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
        ${If} $0 != 0
          ${Detail} "  $R2"
        ${EndIf}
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

; The size of what is installed, in KB rounded up, for the list of
; programs: every file in $INSTDIR but a file set aside for deletion at the
; next restart and the installation's log. $0: the size.
Function InstalledSize
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 0
  FindFirst $1 $2 "$INSTDIR\*.*"
  ${DoWhile} $2 != ""
    StrCpy $3 $2 4 -4
    ${IfNot} ${FileExists} "$INSTDIR\$2\*.*"
    ${AndIf} $3 != ".old"
    ${AndIf} $2 != "install.log"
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
      ${Detail} $1
      ${Break}
    ${EndIf}
    ${Detail} "Removed an earlier registration from the HotSync Manager (Application$2): $3"
  ${Loop}
  ${If} $0 < 0
    Push no
    Call RunSetup
  ${EndIf}
  ${If} $0 == 0
    Call FindRegistration
    ${Detail} "Registered with the HotSync Manager (Application$0): $1"
    StrCpy $0 0
  ${ElseIf} $0 == "error"
    StrCpy $1 "Setup.exe could not be started."
    ${Detail} $1
  ${EndIf}
  Pop $3
  Pop $2
FunctionEnd

; SetAside FILE: FILE in $INSTDIR goes, or, while a running program holds
; it (a program that runs can be renamed, not deleted), is renamed FILE.old,
; to go once the program has ended. One set aside by an earlier
; installation goes first, or at the next restart while it is still held.
!macro SetAside file
  ${If} ${FileExists} "$INSTDIR\${file}.old"
    Delete /REBOOTOK "$INSTDIR\${file}.old"
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${file}"
    ClearErrors
    Delete "$INSTDIR\${file}"
    ${If} ${Errors}
      Rename "$INSTDIR\${file}" "$INSTDIR\${file}.old"
    ${EndIf}
  ${EndIf}
!macroend

; Runs rate-service.exe in $INSTDIR with the command on the stack
; (install-service, remove-service). $0: its exit code ("error" when it
; could not be started); $1: why it failed, in its own words. Each of its
; lines is a detail, without its time and the program's name. Its output
; goes through a file, since it may be longer than a string of the
; installer.
!macro RunService un
Function ${un}RunService
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  InitPluginsDir
  StrCpy $R1 "$PLUGINSDIR\$R0.txt"
  Delete $R1
  nsExec::Exec '"$SYSDIR\cmd.exe" /s /c ""$INSTDIR\rate-service.exe" $R0 >"$R1" 2>&1"'
  Pop $0
  StrCpy $1 ""
  ClearErrors
  FileOpen $R2 $R1 r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $R2 $R3
      ${IfThen} ${Errors} ${|} ${Break} ${|}
      ; Without its line end, and the time and name before its words.
      ${Do}
        StrCpy $R4 $R3 1 -1
        ${If} $R4 == "$\n"
        ${OrIf} $R4 == "$\r"
          StrCpy $R3 $R3 -1
        ${Else}
          ${Break}
        ${EndIf}
      ${Loop}
      StrCpy $R4 0
      ${Do}
        StrCpy $R5 $R3 14 $R4
        ${If} $R5 == "rate-service: "
          IntOp $R4 $R4 + 14
          StrCpy $R3 $R3 "" $R4
          ${Break}
        ${EndIf}
        IntOp $R4 $R4 + 1
      ${LoopUntil} $R5 == ""
      ${IfThen} $R3 == "" ${|} ${Continue} ${|}
      ; What it did is said as "COMMAND: what"; anything else is why it failed.
      StrLen $R4 "$R0: "
      StrCpy $R5 $R3 $R4
      ${If} $R5 == "$R0: "
        StrCpy $R3 $R3 "" $R4
      ${Else}
        StrCpy $1 $R3
      ${EndIf}
      ${Detail} "  $R3"
    ${Loop}
    FileClose $R2
  ${EndIf}
  ${If} $0 != 0
  ${AndIf} $1 == ""
    StrCpy $1 "rate-service.exe $R0 ended with status $0."
  ${EndIf}
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro RunService ""
!insertmacro RunService "un."

Section "${PRODUCT}" SectionConduit
  SectionIn RO
  SetOutPath "$INSTDIR"
  ClearErrors
  FileOpen $InstallLog "$INSTDIR\install.log" w
  ${IfThen} ${Errors} ${|} StrCpy $InstallLog "" ${|}
  ${Detail} "${PRODUCT} ${VERSION} into $INSTDIR"
  ; A HotSync Manager that is still running keeps the conduit it loaded
  ; until it ends. The running HotSync Manager goes on with it until it is
  ; restarted; the file goes when Windows restarts.
  !insertmacro SetAside TarvoPalmConduit.dll
  ${If} ${FileExists} "$INSTDIR\TarvoPalmConduit.dll.old"
    Delete /REBOOTOK "$INSTDIR\TarvoPalmConduit.dll.old"
  ${EndIf}
  ${If} ${RebootFlag}
    StrCpy $ConduitHeld 1
  ${EndIf}
  File "${STAGE}\TarvoPalmConduit.dll"
  File "${STAGE}\Setup.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "${START_MENU}"
  CreateShortCut "${START_MENU}\Read me.lnk" "$INSTDIR\README.txt"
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

  ${If} $NoHotSync == 1
    ${Detail} "Not registered: the HotSync Manager was not found for this Windows user."
    StrCpy $DoneSubText "The ${PRODUCT} is installed, but not registered."
    StrCpy $FinishText "The ${PRODUCT}'s files are installed, but the conduit is not registered.$\r$\n$\r$\nOnce the HotSync Manager is installed for your Windows user, run Setup.exe in this folder:$\r$\n$INSTDIR"
    Return
  ${EndIf}
  Call Register
  ${If} $0 == 0
    StrCpy $Registered 1
  ${Else}
    ; Setup.exe's own words say what went wrong and what to do; the box
    ; names neither the HotSync Manager nor a next step of its own beside
    ; them.
    MessageBox MB_OK|MB_ICONEXCLAMATION "The files are installed in $INSTDIR, but the conduit is not registered. Setup.exe, which registers it, says:$\r$\n$\r$\n$1" /SD IDOK
    StrCpy $DoneSubText "The ${PRODUCT} is installed, but not registered."
    StrCpy $FinishText "The ${PRODUCT}'s files are installed, but the conduit is not registered, for the reason Setup.exe gave.$\r$\n$\r$\nWhen that is put right, run this installer again."
  ${EndIf}
SectionEnd

; The rate service on this PC: its program and CA bundle beside the
; conduit, the service registered and started by install-service, which
; writes the default settings file into its state folder when there is
; none and keeps the store and the settings file that are there (an
; upgrade). A service that runs is stopped by install-service once the new
; program is registered; meanwhile the old program is set aside.
!ifdef SERVICE_NOT_CHECKED
Section /o "Rate service on this PC" SectionService
!else
Section "Rate service on this PC" SectionService
!endif
  SetOutPath "$INSTDIR"
  !insertmacro SetAside rate-service.exe
  !insertmacro SetAside ca-certificates.crt
  File "${STAGE}\rate-service.exe"
  File "${STAGE}\ca-certificates.crt"
  WriteINIStr "${START_MENU}\Rate service status.url" "InternetShortcut" "URL" "${STATUS_PAGE}"
  ${Detail} "rate-service.exe install-service:"
  Push install-service
  Call RunService
  Delete /REBOOTOK "$INSTDIR\rate-service.exe.old"
  Delete /REBOOTOK "$INSTDIR\ca-certificates.crt.old"
  ${If} $0 == 0
    StrCpy $ServiceRuns 1
  ${Else}
    ; Its words say what went wrong and what to do (a port another program
    ; holds: which, and the two ways out). It is not a failure of the whole
    ; installation: the conduit works with a service elsewhere, or with
    ; this one once that is put right.
    MessageBox MB_OK|MB_ICONEXCLAMATION "The rate service on this PC is installed, but it does not run. rate-service.exe, which starts it, says:$\r$\n$\r$\n$1" /SD IDOK
  ${EndIf}
SectionEnd

; What the installation comes to: the size for the list of programs, the
; finish page's words and the exit code.
Section "-Done"
  Call InstalledSize
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  ${If} $Registered != 1
    SetErrorLevel ${NOT_REGISTERED_LEVEL}
  ${ElseIf} $ConduitHeld == 1
    StrCpy $DoneSubText "The ${PRODUCT} is installed and registered."
    StrCpy $FinishText "The ${PRODUCT} is installed and registered.$\r$\n$\r$\nThe HotSync Manager still runs the conduit it had: close it (right-click its icon beside the clock, Exit) and start it again."
  ${ElseIf} ${SectionIsSelected} ${SectionService}
  ${AndIf} $ServiceRuns != 1
    StrCpy $DoneSubText "The ${PRODUCT} is installed and registered, but its rate service does not run."
    StrCpy $FinishText "The ${PRODUCT} is installed and registered with the HotSync Manager, but the rate service on this PC does not run, for the reason rate-service.exe gave (install.log in the installation folder holds it).$\r$\n$\r$\nWhen that is put right, run this installer again."
  ${ElseIf} $ServiceRuns == 1
    StrCpy $DoneSubText "The ${PRODUCT} is installed and registered."
    StrCpy $FinishText "The ${PRODUCT} is installed and registered with the HotSync Manager, and its rate service runs on this PC.$\r$\n$\r$\nStart the HotSync Manager again and HotSync your handheld."
  ${Else}
    StrCpy $DoneSubText "The ${PRODUCT} is installed and registered."
    StrCpy $FinishText "The ${PRODUCT} is installed and registered with the HotSync Manager.$\r$\n$\r$\nStart the HotSync Manager again and HotSync your handheld."
  ${EndIf}
  ${If} $Registered == 1
  ${AndIf} ${SectionIsSelected} ${SectionService}
  ${AndIf} $ServiceRuns != 1
    SetErrorLevel ${SERVICE_NOT_RUNNING_LEVEL}
  ${EndIf}
  ${If} $InstallLog != ""
    FileClose $InstallLog
    StrCpy $InstallLog ""
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionConduit} "The conduit that the HotSync Manager runs, Setup.exe, which registers it, and README.txt."
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionService} "The TarvoPalm rate service, which fetches the official rates and answers the conduit on this PC (${STATUS_PAGE}). Leave it out when the conduit asks a rate service elsewhere."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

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

  ; /NOSERVICE: a silent installation without the rate service.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOSERVICE" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionService}
  ${EndIf}
FunctionEnd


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

  ; The rate service, when it runs the program of this folder: stopped and
  ; removed by that program. One that runs another copy's program is that
  ; copy's, and so is its state. $R2: 1 while a service uses the state
  ; folder; $R5: 1 while it uses the program of this folder.
  StrCpy $R2 0
  StrCpy $R5 0
  ReadRegStr $R0 HKLM "${SERVICE_KEY}" "ImagePath"
  StrCpy $R1 '"$INSTDIR\rate-service.exe"'
  StrLen $R3 $R1
  StrCpy $R3 $R0 $R3
  ${If} $R0 == ""
    ; None is registered.
  ${ElseIf} $R3 != $R1
    DetailPrint "Kept the rate service of another copy: $R0"
    StrCpy $R2 1
  ${ElseIf} ${FileExists} "$INSTDIR\rate-service.exe"
    DetailPrint "rate-service.exe remove-service:"
    Push remove-service
    Call un.RunService
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The rate service on this PC could not be removed. rate-service.exe says:$\r$\n$\r$\n$1" /SD IDOK
      StrCpy $R2 1
      StrCpy $R5 1
    ${EndIf}
  ${Else}
    DetailPrint "Could not remove the rate service: its program $INSTDIR\rate-service.exe is missing."
    StrCpy $R2 1
  ${EndIf}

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

  ; The rate service's state folder, asked about as the settings are (the
  ; same answer in a silent uninstallation), while no service uses it.
  ${If} ${FileExists} "${SERVICE_STATE}\*.*"
    ${If} $R2 == 1
      DetailPrint "Kept the rate service's data in ${SERVICE_STATE}: a rate service still uses it."
    ${Else}
      MessageBox MB_YESNO|MB_ICONQUESTION "Remove the rate service's data too?$\r$\n$\r$\nThey are the rates it fetched, its settings file and its log, in ${SERVICE_STATE}. Answer No to keep them for a later installation." /SD IDYES IDNO keepState
        RMDir /r "${SERVICE_STATE}"
        RMDir "$APPDATA\TarvoPalm"
        DetailPrint "Removed the rate service's data (${SERVICE_STATE})."
        Goto stateDone
      keepState:
        DetailPrint "Kept the rate service's data in ${SERVICE_STATE}."
      stateDone:
    ${EndIf}
  ${EndIf}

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
  ${If} $R5 != 1
    Delete /REBOOTOK "$INSTDIR\rate-service.exe"
    Delete /REBOOTOK "$INSTDIR\rate-service.exe.old"
    Delete /REBOOTOK "$INSTDIR\ca-certificates.crt"
    Delete /REBOOTOK "$INSTDIR\ca-certificates.crt.old"
  ${EndIf}
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${RebootFlag}
    MessageBox MB_OK|MB_ICONINFORMATION "TarvoPalmConduit.dll is still in use by the HotSync Manager. It is removed when Windows restarts." /SD IDOK
  ${EndIf}
SectionEnd
