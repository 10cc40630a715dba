; Dorivo's installer: for the signed-in user only (no administrator rights), everything in Japanese.
;
; Built by scripts/package.py, never by hand: it reads the staged dist/windows folder and hands
; makensis a generated include (DORIVO_LISTS) with the version from app.json and the exact list
; of files to put in and take out, so the installer can never lag behind the build, together with
; the icon (DORIVO_ICON) and the welcome page's picture (DORIVO_SIDE) drawn from it.
;
; Command line of the installer (besides NSIS's own /S for silent and /D=folder, which must come last):
;   /AUTOSTART   also start Dorivo when the user signs in to Windows (the check box on the options
;                page; off unless given, or unless this installation already starts with Windows)
; A Dorivo that was running when the installation began is started again once the files are in
; (in the background, as it ran), also after a silent installation.
; Command line of the uninstaller (uninstall.exe):
;   /S           silent; the settings folder is kept
;   /REMOVEDATA  with /S: also delete the settings folder (%APPDATA%\Dorivo)
;
; Exit codes: 0 done, 1 cancelled by the user, 2 refused because a Dorivo that does not end on
; --quit runs (one started with a data folder of its own), 3 files that could not be removed.
; NSIS's uninstaller hands its work to a copy of itself in %TEMP% and returns 0 at once unless it
; is given _?=<folder>; the copy ends with these codes.

Unicode true
; The 64-bit stub: Dorivo is x64 only, and a 32-bit installer would land its per-user paths in
; the same places anyway.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A file that cannot be written stops the installation with a message; "ignore" would leave an
; old Dorivo.exe beside new pages.
AllowSkipFiles off

!ifndef DORIVO_LISTS
  !error "build with scripts/package.py, which defines DORIVO_LISTS, DORIVO_OUT and DORIVO_ICON"
!endif
!include "${DORIVO_LISTS}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

; The program's own names: the Run value is the one its settings window shows and writes, with
; the same command line ("<exe>" --background), so both sides agree on whether it is on.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Dorivo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dorivo"
!define DATA_FOLDER "$APPDATA\Dorivo"

Name "Dorivo"
OutFile "${DORIVO_OUT}"
InstallDir "$LOCALAPPDATA\Programs\Dorivo"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Dorivo ${DORIVO_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${DORIVO_VERSION4}"
VIFileVersion "${DORIVO_VERSION4}"
VIAddVersionKey /LANG=1041 "ProductName" "Dorivo"
VIAddVersionKey /LANG=1041 "CompanyName" "Dorivo"
VIAddVersionKey /LANG=1041 "FileDescription" "Dorivo のセットアップ"
VIAddVersionKey /LANG=1041 "FileVersion" "${DORIVO_VERSION4}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${DORIVO_VERSION}"
; What Windows shows of an unsigned download (SmartScreen's "詳細情報", the file's properties):
; the same fields as Dorivo.exe's own version record.
VIAddVersionKey /LANG=1041 "InternalName" "Dorivo-setup"
VIAddVersionKey /LANG=1041 "OriginalFilename" "Dorivo-${DORIVO_VERSION}-setup.exe"

!define MUI_ICON "${DORIVO_ICON}"
!define MUI_UNICON "${DORIVO_ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${DORIVO_SIDE}"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "Dorivo ${DORIVO_VERSION} をこのパソコンに入れます。$\r$\n$\r$\nDorivo は通知領域に住み、OBS で使うお絵かきや重ね表示の道具を配ります。入れるのはこのユーザーの分だけで、管理者の許可は要りません。$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_PAGE_HEADER_TEXT "オプション"
!define MUI_PAGE_HEADER_SUBTEXT "Dorivo をどう使うか選んでください。"
!define MUI_COMPONENTSPAGE_TEXT_TOP "PC の起動と一緒に Dorivo も起動するかどうかは、あとから Dorivo の設定の「そのほか」でも変えられます。"
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "入れるもの:"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
; Opening the settings window shows that Dorivo started; otherwise only a tray icon appears,
; often hidden in the overflow area.
!define MUI_FINISHPAGE_TITLE "Dorivo を入れました"
!define MUI_FINISHPAGE_TEXT "Dorivo は通知領域のアイコンから使います。スタート メニューの「Dorivo」からも起動できます。"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Dorivo.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--open-settings"
!define MUI_FINISHPAGE_RUN_TEXT "Dorivo を起動して設定を開く"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Japanese"
; The language file's uninstall button is half-width katakana; every other text is full width.
LangString ^UninstallBtn ${LANG_JAPANESE} "アンインストール(&U)"
; The language file names "ＭＳ Ｐゴシック", the font of Windows XP; Windows 10 and 11 draw their own
; dialogs in Yu Gothic UI, and a machine without it links to its Japanese UI font all the same.
SetFont /LANG=${LANG_JAPANESE} "Yu Gothic UI" 9

; DORIVO_RUNNING_CHECK PREFIX: a running Dorivo.exe keeps its file open as an image, so Windows
; refuses to open it for writing; that is the only reliable sign that overwriting or deleting the
; program would fail, whichever data folder the running copy uses. The installed Dorivo.exe is
; first told to end itself (--quit, for this user's data folder, as the tray's quit does); only a
; copy that still runs after that (started with a data folder of its own) makes the user end it
; and try again. Silent runs cannot ask, so they stop (exit code 2).
Var DorivoWasRunning

!macro DORIVO_RUNNING_CHECK PREFIX
  Function ${PREFIX}DorivoIsRunning
    ; Leaves "1" on the stack when $INSTDIR\Dorivo.exe is in use, else "0".
    Push $0
    StrCpy $0 "0"
    ${If} ${FileExists} "$INSTDIR\Dorivo.exe"
      ClearErrors
      FileOpen $0 "$INSTDIR\Dorivo.exe" a
      ${If} ${Errors}
        StrCpy $0 "1"
      ${Else}
        FileClose $0
        StrCpy $0 "0"
      ${EndIf}
    ${EndIf}
    Exch $0
  FunctionEnd

  Function ${PREFIX}DorivoQuit
    ; Asks the running Dorivo to end and waits for its file to be free (--quit itself waits up to
    ; 10 seconds for the process; Windows lets go of the image a moment later).
    Push $0
    Push $1
    DetailPrint "$(DorivoQuitting)"
    ExecWait '"$INSTDIR\Dorivo.exe" --quit' $0
    StrCpy $1 0
    wait:
      Call ${PREFIX}DorivoIsRunning
      Pop $0
      StrCmp $0 "0" done
      IntOp $1 $1 + 1
      IntCmp $1 20 done
      Sleep 250
      Goto wait
    done:
    Pop $1
    Pop $0
  FunctionEnd

  Function ${PREFIX}DorivoMustNotRun
    ; Leaves "0" on the stack once Dorivo no longer runs, "1" when the user gave up (or silent).
    ; Notes in $DorivoWasRunning that it ran, so that the installation can start it again.
    Push $0
    Call ${PREFIX}DorivoIsRunning
    Pop $0
    StrCmp $0 "0" done
    StrCpy $DorivoWasRunning "1"
    Call ${PREFIX}DorivoQuit
    check:
      Call ${PREFIX}DorivoIsRunning
      Pop $0
      StrCmp $0 "0" done
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(DorivoRunning)" /SD IDCANCEL IDRETRY check
      StrCpy $0 "1"
    done:
    Exch $0
  FunctionEnd
!macroend
!insertmacro DORIVO_RUNNING_CHECK ""
!insertmacro DORIVO_RUNNING_CHECK "un."

LangString DorivoRunning ${LANG_JAPANESE} "Dorivo を終わらせようとしましたが、まだ動いているので、ファイルを置き換えたり消したりできません。$\r$\n$\r$\n$INSTDIR\Dorivo.exe$\r$\n$\r$\n通知領域の Dorivo のアイコンを右クリックして「終わる」を選び、Dorivo が終わってから「再試行」を押してください。"
LangString DorivoStopped ${LANG_JAPANESE} "Dorivo が動いているので、やめました。Dorivo を終わらせてから、もう一度やり直してください。"
LangString DorivoQuitting ${LANG_JAPANESE} "動いている Dorivo を終わらせています…"
LangString NotRemoved ${LANG_JAPANESE} "Dorivo のファイルを消せませんでした。$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\nほかのアプリがこのフォルダーのファイルを開いていないかを確かめてから、もう一度アンインストールしてください。"
LangString DescMain ${LANG_JAPANESE} "Dorivo の本体と、いっしょに使うページと道具。スタート メニューにも入れます。"
LangString DescAutostart ${LANG_JAPANESE} "Windows にサインインしたときに、Dorivo を通知領域で起動します。"
LangString AskRemoveData ${LANG_JAPANESE} "Dorivo の設定（合い言葉、ポート、キー）も消しますか？$\r$\n$\r$\n${DATA_FOLDER}$\r$\n$\r$\n「いいえ」なら設定は残り、もう一度入れたときにそのまま使えます。"

Var AutostartWanted

Section "Dorivo 本体" SecMain
  SectionIn RO
  Call DorivoMustNotRun
  Pop $0
  ${If} $0 != "0"
    SetErrorLevel 2
    Abort "$(DorivoStopped)"
  ${EndIf}

  !insertmacro DORIVO_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\Dorivo.lnk" "$INSTDIR\Dorivo.exe" "" "$INSTDIR\Dorivo.exe" 0 \
    SW_SHOWNORMAL "" "OBS のための道具を配る常駐アプリ"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Dorivo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${DORIVO_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Dorivo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Dorivo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; Measured after copying, in KiB, as "Apps & features" expects.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The same words as the box in Dorivo's settings window, which shows the same Run value.
Section /o "PC の起動と一緒に、Dorivoも起動する" SecAutostart
  ; Exactly what Dorivo itself writes for this executable started without folders.
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\Dorivo.exe" --background'
SectionEnd

Section "-autostart off"
  ; Unticked on a reinstallation: a Run value that starts this copy goes; one that starts
  ; another copy of Dorivo (a portable folder) is that copy's business and stays.
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    Call RemoveOwnRunValue
  ${EndIf}
SectionEnd

Section "-start again"
  ; The installation ended the running Dorivo to replace its files; the user had it running, so
  ; it runs again, in the notification area as before (the finish page may open its window).
  ${If} $DorivoWasRunning == "1"
    Exec '"$INSTDIR\Dorivo.exe" --background'
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "$(DescMain)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} "$(DescAutostart)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; RUN_VALUE_IS_OURS OUT: "1" when the Run value starts $INSTDIR\Dorivo.exe (with whatever folders
; the program added), else "0". StrCmp ignores case, like Windows paths.
!macro RUN_VALUE_IS_OURS OUT
  Push $1
  Push $2
  StrCpy ${OUT} "0"
  ReadRegStr $1 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  StrLen $2 '"$INSTDIR\Dorivo.exe"'
  StrCpy $1 $1 $2
  StrCmp $1 '"$INSTDIR\Dorivo.exe"' 0 +2
    StrCpy ${OUT} "1"
  Pop $2
  Pop $1
!macroend

!macro REMOVE_OWN_RUN_VALUE PREFIX
  Function ${PREFIX}RemoveOwnRunValue
    Push $0
    !insertmacro RUN_VALUE_IS_OURS $0
    ${If} $0 == "1"
      DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
    Pop $0
  FunctionEnd
!macroend
!insertmacro REMOVE_OWN_RUN_VALUE ""
!insertmacro REMOVE_OWN_RUN_VALUE "un."

Function .onInit
  SetShellVarContext current
  ; A reinstallation shows the option as it is now; /AUTOSTART turns it on.
  !insertmacro RUN_VALUE_IS_OURS $AutostartWanted
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    StrCpy $AutostartWanted "1"
  ${EndIf}
  ${If} $AutostartWanted == "1"
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  ; Told before anything is copied, so the user can end Dorivo and go on from here.
  Call DorivoMustNotRun
  Pop $0
  ${If} $0 != "0"
    Abort
  ${EndIf}
FunctionEnd

Var RemoveData

Function un.onInit
  SetShellVarContext current
  StrCpy $RemoveData "0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData "1"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.DorivoMustNotRun
  Pop $0
  ${If} $0 != "0"
    SetErrorLevel 2
    Abort "$(DorivoStopped)"
  ${EndIf}

  !insertmacro DORIVO_REMOVE_FILES
  ; A program that could not go (held open by another program) is a failure, not a silent
  ; success: the uninstaller and its entry stay, so the user can try again.
  ${If} ${FileExists} "$INSTDIR\Dorivo.exe"
    SetErrorLevel 3
    MessageBox MB_OK|MB_ICONSTOP "$(NotRemoved)" /SD IDOK
    Abort "$(NotRemoved)"
  ${EndIf}
  Delete "$INSTDIR\uninstall.exe"
  ; Without /r: files the user put here (a tool of their own) keep the folder and themselves.
  RMDir "$INSTDIR"

  SetShellVarContext current
  Delete "$SMPROGRAMS\Dorivo.lnk"
  Call un.RemoveOwnRunValue
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The settings hold the key in every tool address pasted into OBS; they stay unless the user
  ; says otherwise (silent: only with /REMOVEDATA).
  ${If} ${FileExists} "${DATA_FOLDER}\*.*"
    ${IfNot} ${Silent}
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(AskRemoveData)" IDNO +2
      StrCpy $RemoveData "1"
    ${EndIf}
    ${If} $RemoveData == "1"
      RMDir /r "${DATA_FOLDER}"
    ${EndIf}
  ${EndIf}
SectionEnd
