<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Client</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>invalid configuration</source>
        <translation>ungültige Konfiguration</translation>
    </message>
    <message>
        <source>invalid proxy</source>
        <translation>ungültiger Proxy</translation>
    </message>
    <message>
        <source>The client reads its configuration from the file &quot;%1&quot; in its working directory, %2.</source>
        <translation>Der Client liest seine Konfiguration aus der Datei &quot;%1&quot; in seinem Arbeitsverzeichnis, %2.</translation>
    </message>
    <message>
        <source>Copy the example %1 there and set Hello.Proxy in it to the proxy of your server.</source>
        <translation>Kopieren Sie das Beispiel %1 dorthin und setzen Sie darin Hello.Proxy auf den Proxy Ihres Servers.</translation>
    </message>
    <message>
        <source>Copy the example config of the client&apos;s documentation there and set Hello.Proxy in it to the proxy of your server.</source>
        <translation>Kopieren Sie die Beispiel-Konfiguration aus der Dokumentation des Clients dorthin und setzen Sie darin Hello.Proxy auf den Proxy Ihres Servers.</translation>
    </message>
</context>
<context>
    <name>HelloDlg</name>
    <message>
        <source>&amp;Hello</source>
        <translation>&amp;Hallo</translation>
    </message>
    <message>
        <source>&amp;Shutdown</source>
        <translation>Herunter&amp;fahren</translation>
    </message>
    <message>
        <source>Send &amp;Oneway</source>
        <translation>&amp;Einweg senden</translation>
    </message>
    <message>
        <source>Hello World Client</source>
        <extracomment>The program&apos;s name, which the desktop shows in every language.</extracomment>
        <translation>Hello World Client</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
</context>
<context>
    <name>LoginDlg</name>
    <message>
        <source>Log in to the Glacier2 router
%1</source>
        <translation>Am Glacier2-Router anmelden
%1</translation>
    </message>
    <message>
        <source>&amp;User name:</source>
        <translation>&amp;Benutzername:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Passwort:</translation>
    </message>
    <message>
        <source>&amp;Log In</source>
        <translation>&amp;Anmelden</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Anmelden</translation>
    </message>
</context>
</TS>
