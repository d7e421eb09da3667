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
        <source>Copy the example config of the client&apos;s documentation there and set Hello.Proxy in it to the proxy of your server.</source>
        <translation>Kopieren Sie die Beispiel-Konfiguration aus der Dokumentation des Clients dorthin und setzen Sie darin Hello.Proxy auf den Proxy Ihres Servers.</translation>
    </message>
    <message>
        <source>The client reads its configuration from the file &quot;%1&quot; in its working directory:
%2</source>
        <translation>Der Client liest seine Konfiguration aus der Datei &quot;%1&quot; in seinem Arbeitsverzeichnis:
%2</translation>
    </message>
    <message>
        <source>Copy the example
%1
there and set Hello.Proxy in it to the proxy of your server.</source>
        <translation>Kopieren Sie das Beispiel
%1
dorthin und setzen Sie darin Hello.Proxy auf den Proxy Ihres Servers.</translation>
    </message>
    <message>
        <source>There is no such file.</source>
        <translation>Diese Datei gibt es nicht.</translation>
    </message>
    <message>
        <source>Or name the server on the command line: %1</source>
        <translation>Oder nennen Sie den Server auf der Befehlszeile: %1</translation>
    </message>
    <message>
        <source>It cannot be read.</source>
        <translation>Sie kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>%1 is not a proxy: %2</source>
        <translation>%1 ist kein Proxy: %2</translation>
    </message>
</context>
<context>
    <name>FailureWords</name>
    <message>
        <source>The server at %1</source>
        <translation>Der Server unter %1</translation>
    </message>
    <message>
        <source>The server “%1”</source>
        <translation>Der Server „%1“</translation>
    </message>
    <message>
        <source>The Glacier2 router at %1</source>
        <translation>Der Glacier2-Router unter %1</translation>
    </message>
    <message>
        <source>%1 refused the connection.</source>
        <translation>%1 hat die Verbindung abgelehnt.</translation>
    </message>
    <message>
        <source>%1 did not accept the connection in time.</source>
        <translation>%1 hat die Verbindung nicht rechtzeitig angenommen.</translation>
    </message>
    <message>
        <source>%1 did not answer in time.</source>
        <translation>%1 hat nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <source>%1 refused the secure connection (the TLS handshake failed); it may need a client certificate.</source>
        <translation>%1 hat die sichere Verbindung abgelehnt (der TLS-Handshake ist gescheitert); vielleicht verlangt er ein Client-Zertifikat.</translation>
    </message>
    <message>
        <source>%1 could not be reached.</source>
        <translation>%1 war nicht erreichbar.</translation>
    </message>
    <message>
        <source>%1 could not be found.</source>
        <translation>%1 wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>%1 can no longer be reached: the connection and the Glacier2 session with it were lost.</source>
        <translation>%1 ist nicht mehr erreichbar: Die Verbindung und mit ihr die Glacier2-Sitzung sind verloren.</translation>
    </message>
    <message>
        <source>%1 can no longer be reached: the connection was lost.</source>
        <translation>%1 ist nicht mehr erreichbar: Die Verbindung ist abgebrochen.</translation>
    </message>
    <message>
        <source>%1 refused the session: %2.</source>
        <translation>%1 hat die Sitzung abgelehnt: %2.</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>%1 could not create a session: %2.</source>
        <translation>%1 konnte keine Sitzung anlegen: %2.</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>ohne Angabe von Gründen</translation>
    </message>
    <message>
        <source>%1 has no object “%2”.</source>
        <translation>%1 hat kein Objekt „%2“.</translation>
    </message>
    <message>
        <source>%1 answered with the error %2.</source>
        <translation>%1 hat mit dem Fehler %2 geantwortet.</translation>
    </message>
    <message>
        <source>The request was not sent: the client is shutting down.</source>
        <translation>Die Anfrage wurde nicht gesendet: Der Client wird beendet.</translation>
    </message>
    <message>
        <source>%1 could not be called.</source>
        <translation>%1 konnte nicht aufgerufen werden.</translation>
    </message>
    <message>
        <source>%1 is not registered with the locator (IceGrid).</source>
        <translation>%1 ist beim Locator (IceGrid) nicht registriert.</translation>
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
    <message>
        <source>Log in to the Glacier2 router at %1</source>
        <translation>Am Glacier2-Router unter %1 anmelden</translation>
    </message>
    <message>
        <source>Log in to the Glacier2 router at %1 (%2)</source>
        <translation>Am Glacier2-Router unter %1 (%2) anmelden</translation>
    </message>
</context>
</TS>
