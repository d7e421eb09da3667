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
