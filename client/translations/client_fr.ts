<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_GB">
<context>
    <name>ClientApplication</name>
    <message>
        <source>Incompatible Qt Library Error</source>
        <translation>Bibliothèque Qt incompatible</translation>
    </message>
    <message>
        <source>Executable '%1' requires Qt %2, found Qt %3.</source>
        <translation>Le programme « %1 » nécessite Qt %2, Qt %3 a été trouvé.</translation>
    </message>
</context>
<context>
    <name>ids</name>
    <message id="Client.Loading">
        <source>Loading…</source>
        <translation>Chargement…</translation>
    </message>
    <message id="Client.LoadingFrontend">
        <source>Loading the interface…</source>
        <translation>Chargement de l’interface…</translation>
    </message>
    <message id="Client.CheckingForUpdate">
        <source>Checking for updates…</source>
        <translation>Recherche de mises à jour…</translation>
    </message>
    <message id="Client.DownloadUpdate">
        <source>Downloading update…</source>
        <translation>Téléchargement de la mise à jour…</translation>
    </message>
    <message id="Client.StartingUpdate">
        <source>Starting update…</source>
        <translation>Lancement de la mise à jour…</translation>
    </message>
    <message id="ClientApplication.Application_Error">
        <source>Application error</source>
        <translation>Erreur de l’application</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error">
        <source>Fatal application error</source>
        <translation>Erreur fatale de l’application</translation>
    </message>
    <message id="ClientApplication.Exception_ClientError_Title">
        <source>Client error</source>
        <translation>Erreur du client</translation>
    </message>
    <message id="ClientApplication.Exception_ClientError_Message">
        <source>The client ran into a problem. Please start it again.</source>
        <translation>Le client a rencontré un problème. Veuillez le redémarrer.</translation>
    </message>
    <message id="ClientApplication.Exception_Generic_Title">
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message id="ClientApplication.Exception_Unexpected_Message">
        <source>An unexpected error occurred.</source>
        <translation>Une erreur inattendue s’est produite.</translation>
    </message>
    <message id="ClientApplication.Exception_NoNetwork_Title">
        <source>No network connection</source>
        <translation>Aucune connexion réseau</translation>
    </message>
    <message id="ClientApplication.Exception_NoNetwork_Message">
        <source>The client cannot reach the network. Please check your internet connection.</source>
        <translation>Le client ne parvient pas à accéder au réseau. Veuillez vérifier votre connexion Internet.</translation>
    </message>
    <message id="ClientApplication.Update_Zerkan_Client">
        <source>A new version of the Zerkan Client is available.</source>
        <translation>Une nouvelle version du Zerkan Client est disponible.</translation>
    </message>
    <message id="ClientApplication.Could_Not_Connect_To_Service">
        <source>The client could not connect to the Zerkan Client service.</source>
        <translation>Le client n’a pas pu se connecter au service Zerkan Client.</translation>
    </message>
    <message id="ClientApplication.Reinstall_Zerkan_Client">
        <source>The Zerkan Client installation is damaged. Please reinstall it.</source>
        <translation>L’installation du Zerkan Client est endommagée. Veuillez la réinstaller.</translation>
    </message>
    <message id="ClientApplication.Exception_ClientServiceError_Message_Untrusted">
        <source>The Zerkan Client service could not be verified. Please reinstall the service.</source>
        <translation>Le service Zerkan Client n’a pas pu être vérifié. Veuillez réinstaller le service.</translation>
    </message>
    <message id="ClientApplication.Update_Application">
        <source>Update now</source>
        <translation>Mettre à jour maintenant</translation>
    </message>
    <message id="ClientApplication.Continue_Without_Update">
        <source>Continue without updating</source>
        <translation>Continuer sans mettre à jour</translation>
    </message>
    <message id="ClientApplication.Restart_Application">
        <source>Restart</source>
        <translation>Redémarrer</translation>
    </message>
    <message id="ClientApplication.Quit_Application">
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message id="ClientApplication.Reinstall_Application">
        <source>Reinstall the client</source>
        <translation>Réinstaller le client</translation>
    </message>
    <message id="ClientApplication.Reinstall_Service">
        <source>Reinstall the service</source>
        <translation>Réinstaller le service</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Content">
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Show_Message">
        <source>Show details</source>
        <translation>Afficher les détails</translation>
    </message>
    <message id="ClientApplication.Fatal_Application_Error_Footer_Hide_Message">
        <source>Hide details</source>
        <translation>Masquer les détails</translation>
    </message>
    <message id="ClientApplication.GenericError_Message">
        <source>Something went wrong.</source>
        <translation>Une erreur s’est produite.</translation>
    </message>
    <message id="ClientApplication.GenericKeyValuePair">
        <source>%1: %2</source>
        <translation>%1 : %2</translation>
    </message>
    <message id="ClientApplication.QuitAction">
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message id="ClientSettings.StoreViewName">
        <source>Store</source>
        <translation>Boutique</translation>
    </message>
    <message id="ClientSettings.LibraryViewName">
        <source>Library</source>
        <translation>Bibliothèque</translation>
    </message>
    <message id="Client.Toast.GameInstalled_Title">
        <source>Game installed</source>
        <translation>Jeu installé</translation>
    </message>
    <message id="Client.Toast.GameInstalled_Message">
        <source>%1 is installed and ready to play.</source>
        <translation>%1 est installé et prêt à être lancé.</translation>
    </message>
    <message id="Client.Toast.Ready_Title">
        <source>Ready to play</source>
        <translation>Prêt à jouer</translation>
    </message>
    <message id="Client.Toast.Ready_Message">
        <source>%1 is up to date and ready to play.</source>
        <translation>%1 est à jour et prêt à être lancé.</translation>
    </message>
    <message id="Client.Toast.SentAppToTray_Title">
        <source>Zerkan Client is still running</source>
        <translation>Zerkan Client est toujours ouvert</translation>
    </message>
    <message id="Client.Toast.SentAppToTray_Message">
        <source>The client keeps running in the system tray. Quit it from the tray icon's menu.</source>
        <translation>Le client reste ouvert dans la zone de notification. Quittez-le depuis le menu de son icône.</translation>
    </message>
    <message id="GameInstallation.Uninstall_Confirm_Title">
        <source>Uninstall game</source>
        <translation>Désinstaller le jeu</translation>
    </message>
    <message id="GameInstallation.Uninstall_Confirm_Message">
        <source>The game and its files are removed from this computer. Do you want to uninstall it?</source>
        <translation>Le jeu et ses fichiers sont supprimés de cet ordinateur. Voulez-vous le désinstaller ?</translation>
    </message>
</context>
</TS>
