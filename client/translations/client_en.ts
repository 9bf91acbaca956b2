<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB" sourcelanguage="en_GB">
<context>
    <name>ClientApplication</name>
    <message>
        <source>Incompatible Qt Library Error</source>
        <translation>Incompatible Qt Library Error</translation>
    </message>
    <message>
        <source>Executable '%1' requires Qt %2, found Qt %3.</source>
        <translation>Executable '%1' requires Qt %2, found Qt %3.</translation>
    </message>
</context>
<context>
    <name>ids</name>
    <message id="Client.Loading">
        <source>Loading…</source>
        <translation>Loading…</translation>
    </message>
    <message id="Client.LoadingFrontend">
        <source>Loading the interface…</source>
        <translation>Loading the interface…</translation>
    </message>
    <message id="Client.CheckingForUpdate">
        <source>Checking for updates…</source>
        <translation>Checking for updates…</translation>
    </message>
    <message id="Client.DownloadUpdate">
        <source>Downloading update…</source>
        <translation>Downloading update…</translation>
    </message>
    <message id="Client.StartingUpdate">
        <source>Starting update…</source>
        <translation>Starting update…</translation>
    </message>
    <message id="ClientApplication.Application_Error">
        <source>Application error</source>
        <translation>Application error</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error">
        <source>Fatal application error</source>
        <translation>Fatal application error</translation>
    </message>
    <message id="ClientApplication.Exception_ClientError_Title">
        <source>Client error</source>
        <translation>Client error</translation>
    </message>
    <message id="ClientApplication.Exception_ClientError_Message">
        <source>The client ran into a problem. Please start it again.</source>
        <translation>The client ran into a problem. Please start it again.</translation>
    </message>
    <message id="ClientApplication.Exception_Generic_Title">
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message id="ClientApplication.Exception_Unexpected_Message">
        <source>An unexpected error occurred.</source>
        <translation>An unexpected error occurred.</translation>
    </message>
    <message id="ClientApplication.Exception_NoNetwork_Title">
        <source>No network connection</source>
        <translation>No network connection</translation>
    </message>
    <message id="ClientApplication.Exception_NoNetwork_Message">
        <source>The client cannot reach the network. Please check your internet connection.</source>
        <translation>The client cannot reach the network. Please check your internet connection.</translation>
    </message>
    <message id="ClientApplication.Update_Zerkan_Client">
        <source>A new version of the Zerkan Client is available.</source>
        <translation>A new version of the Zerkan Client is available.</translation>
    </message>
    <message id="ClientApplication.Could_Not_Connect_To_Service">
        <source>The client could not connect to the Zerkan Client service.</source>
        <translation>The client could not connect to the Zerkan Client service.</translation>
    </message>
    <message id="ClientApplication.Reinstall_Zerkan_Client">
        <source>The Zerkan Client installation is damaged. Please reinstall it.</source>
        <translation>The Zerkan Client installation is damaged. Please reinstall it.</translation>
    </message>
    <message id="ClientApplication.Exception_ClientServiceError_Message_Untrusted">
        <source>The Zerkan Client service could not be verified. Please reinstall the service.</source>
        <translation>The Zerkan Client service could not be verified. Please reinstall the service.</translation>
    </message>
    <message id="ClientApplication.Update_Application">
        <source>Update now</source>
        <translation>Update now</translation>
    </message>
    <message id="ClientApplication.Continue_Without_Update">
        <source>Continue without updating</source>
        <translation>Continue without updating</translation>
    </message>
    <message id="ClientApplication.Restart_Application">
        <source>Restart</source>
        <translation>Restart</translation>
    </message>
    <message id="ClientApplication.Quit_Application">
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message id="ClientApplication.Reinstall_Application">
        <source>Reinstall the client</source>
        <translation>Reinstall the client</translation>
    </message>
    <message id="ClientApplication.Reinstall_Service">
        <source>Reinstall the service</source>
        <translation>Reinstall the service</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Content">
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Show_Message">
        <source>Show details</source>
        <translation>Show details</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Hide_Message">
        <source>Hide details</source>
        <translation>Hide details</translation>
    </message>
    <message id="ClientApplication.GenericError_Message">
        <source>Something went wrong.</source>
        <translation>Something went wrong.</translation>
    </message>
    <message id="ClientApplication.GenericKeyValuePair">
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message id="ClientApplication.QuitAction">
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message id="ClientSettings.StoreViewName">
        <source>Store</source>
        <translation>Store</translation>
    </message>
    <message id="ClientSettings.LibraryViewName">
        <source>Library</source>
        <translation>Library</translation>
    </message>
    <message id="Client.Toast.GameInstalled_Title">
        <source>Game installed</source>
        <translation>Game installed</translation>
    </message>
    <message id="Client.Toast.GameInstalled_Message">
        <source>%1 is installed and ready to play.</source>
        <translation>%1 is installed and ready to play.</translation>
    </message>
    <message id="Client.Toast.Ready_Title">
        <source>Ready to play</source>
        <translation>Ready to play</translation>
    </message>
    <message id="Client.Toast.Ready_Message">
        <source>%1 is up to date and ready to play.</source>
        <translation>%1 is up to date and ready to play.</translation>
    </message>
    <message id="Client.Toast.SentAppToTray_Title">
        <source>Zerkan Client is still running</source>
        <translation>Zerkan Client is still running</translation>
    </message>
    <message id="Client.Toast.SentAppToTray_Message">
        <source>The client keeps running in the system tray. Quit it from the tray icon's menu.</source>
        <translation>The client keeps running in the system tray. Quit it from the tray icon's menu.</translation>
    </message>
    <message id="GameInstallation.Uninstall_Confirm_Title">
        <source>Uninstall game</source>
        <translation>Uninstall game</translation>
    </message>
    <message id="GameInstallation.Uninstall_Confirm_Message">
        <source>The game and its files are removed from this computer. Do you want to uninstall it?</source>
        <translation>The game and its files are removed from this computer. Do you want to uninstall it?</translation>
    </message>
</context>
</TS>
