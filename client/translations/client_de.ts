<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_GB">
<context>
    <name>ClientApplication</name>
    <message>
        <source>Incompatible Qt Library Error</source>
        <translation>Inkompatible Qt-Bibliothek</translation>
    </message>
    <message>
        <source>Executable '%1' requires Qt %2, found Qt %3.</source>
        <translation>Das Programm „%1“ benötigt Qt %2, gefunden wurde Qt %3.</translation>
    </message>
</context>
<context>
    <name>ids</name>
    <message id="Client.Loading">
        <source>Loading…</source>
        <translation>Wird geladen …</translation>
    </message>
    <message id="Client.LoadingFrontend">
        <source>Loading the interface…</source>
        <translation>Oberfläche wird geladen …</translation>
    </message>
    <message id="Client.CheckingForUpdate">
        <source>Checking for updates…</source>
        <translation>Suche nach Updates …</translation>
    </message>
    <message id="Client.DownloadUpdate">
        <source>Downloading update…</source>
        <translation>Update wird heruntergeladen …</translation>
    </message>
    <message id="Client.StartingUpdate">
        <source>Starting update…</source>
        <translation>Update wird gestartet …</translation>
    </message>
    <message id="ClientApplication.Application_Error">
        <source>Application error</source>
        <translation>Anwendungsfehler</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error">
        <source>Fatal application error</source>
        <translation>Schwerwiegender Anwendungsfehler</translation>
    </message>
    <message id="ClientApplication.Exception_ClientError_Title">
        <source>Client error</source>
        <translation>Client-Fehler</translation>
    </message>
    <message id="ClientApplication.Exception_ClientError_Message">
        <source>The client ran into a problem. Please start it again.</source>
        <translation>Im Client ist ein Problem aufgetreten. Bitte starte ihn erneut.</translation>
    </message>
    <message id="ClientApplication.Exception_Generic_Title">
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message id="ClientApplication.Exception_Unexpected_Message">
        <source>An unexpected error occurred.</source>
        <translation>Ein unerwarteter Fehler ist aufgetreten.</translation>
    </message>
    <message id="ClientApplication.Exception_NoNetwork_Title">
        <source>No network connection</source>
        <translation>Keine Netzwerkverbindung</translation>
    </message>
    <message id="ClientApplication.Exception_NoNetwork_Message">
        <source>The client cannot reach the network. Please check your internet connection.</source>
        <translation>Der Client erreicht das Netzwerk nicht. Bitte überprüfe deine Internetverbindung.</translation>
    </message>
    <message id="ClientApplication.Update_Zerkan_Client">
        <source>A new version of the Zerkan Client is available.</source>
        <translation>Eine neue Version des Zerkan Client ist verfügbar.</translation>
    </message>
    <message id="ClientApplication.Could_Not_Connect_To_Service">
        <source>The client could not connect to the Zerkan Client service.</source>
        <translation>Der Client konnte keine Verbindung zum Zerkan-Client-Dienst herstellen.</translation>
    </message>
    <message id="ClientApplication.Reinstall_Zerkan_Client">
        <source>The Zerkan Client installation is damaged. Please reinstall it.</source>
        <translation>Die Installation des Zerkan Client ist beschädigt. Bitte installiere ihn neu.</translation>
    </message>
    <message id="ClientApplication.Exception_ClientServiceError_Message_Untrusted">
        <source>The Zerkan Client service could not be verified. Please reinstall the service.</source>
        <translation>Der Zerkan-Client-Dienst konnte nicht überprüft werden. Bitte installiere den Dienst neu.</translation>
    </message>
    <message id="ClientApplication.Update_Application">
        <source>Update now</source>
        <translation>Jetzt aktualisieren</translation>
    </message>
    <message id="ClientApplication.Continue_Without_Update">
        <source>Continue without updating</source>
        <translation>Ohne Update fortfahren</translation>
    </message>
    <message id="ClientApplication.Restart_Application">
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message id="ClientApplication.Quit_Application">
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message id="ClientApplication.Reinstall_Application">
        <source>Reinstall the client</source>
        <translation>Client neu installieren</translation>
    </message>
    <message id="ClientApplication.Reinstall_Service">
        <source>Reinstall the service</source>
        <translation>Dienst neu installieren</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Content">
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Show_Message">
        <source>Show details</source>
        <translation>Details anzeigen</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Hide_Message">
        <source>Hide details</source>
        <translation>Details ausblenden</translation>
    </message>
    <message id="ClientApplication.GenericError_Message">
        <source>Something went wrong.</source>
        <translation>Etwas ist schiefgelaufen.</translation>
    </message>
    <message id="ClientApplication.GenericKeyValuePair">
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message id="ClientApplication.QuitAction">
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message id="ClientSettings.StoreViewName">
        <source>Store</source>
        <translation>Shop</translation>
    </message>
    <message id="ClientSettings.LibraryViewName">
        <source>Library</source>
        <translation>Bibliothek</translation>
    </message>
    <message id="Client.Toast.GameInstalled_Title">
        <source>Game installed</source>
        <translation>Spiel installiert</translation>
    </message>
    <message id="Client.Toast.GameInstalled_Message">
        <source>%1 is installed and ready to play.</source>
        <translation>%1 ist installiert und spielbereit.</translation>
    </message>
    <message id="Client.Toast.Ready_Title">
        <source>Ready to play</source>
        <translation>Spielbereit</translation>
    </message>
    <message id="Client.Toast.Ready_Message">
        <source>%1 is up to date and ready to play.</source>
        <translation>%1 ist auf dem neuesten Stand und spielbereit.</translation>
    </message>
    <message id="Client.Toast.SentAppToTray_Title">
        <source>Zerkan Client is still running</source>
        <translation>Zerkan Client läuft weiter</translation>
    </message>
    <message id="Client.Toast.SentAppToTray_Message">
        <source>The client keeps running in the system tray. Quit it from the tray icon's menu.</source>
        <translation>Der Client läuft im Infobereich weiter. Beenden Sie ihn über das Menü des Symbols.</translation>
    </message>
    <message id="GameInstallation.Uninstall_Confirm_Title">
        <source>Uninstall game</source>
        <translation>Spiel deinstallieren</translation>
    </message>
    <message id="GameInstallation.Uninstall_Confirm_Message">
        <source>The game and its files are removed from this computer. Do you want to uninstall it?</source>
        <translation>Das Spiel und seine Dateien werden von diesem Computer entfernt. Möchten Sie es deinstallieren?</translation>
    </message>
</context>
</TS>
