<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutHelp</name>
    <message>
        <source>There was an error in opening general help.</source>
        <translation>Die allgemeine Hilfe konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>About &amp; Help</source>
        <translation>Info &amp; Hilfe</translation>
    </message>
    <message>
        <source>About Tessary</source>
        <translation>Über Tessary</translation>
    </message>
    <message>
        <source>How to use Tessary</source>
        <translation>So verwenden Sie Tessary</translation>
    </message>
    <message>
        <source>MCP Compatibility Table</source>
        <translation>MCP-Kompatibilitätstabelle</translation>
    </message>
    <message>
        <source>MCP Compatibility Guide</source>
        <translation>MCP-Kompatibilitätsleitfaden</translation>
    </message>
    <message>
        <source>Get in Touch</source>
        <translation>Kontakt aufnehmen</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Datenschutzerklärung</translation>
    </message>
    <message>
        <source>Terms &amp; Conditions</source>
        <translation>Nutzungsbedingungen</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Lizenz</translation>
    </message>
</context>
<context>
    <name>AddLlmSheet</name>
    <message>
        <source>Tool calling</source>
        <translation>Tool-Aufrufe</translation>
    </message>
    <message>
        <source>Native</source>
        <translation>Nativ</translation>
    </message>
    <message>
        <source>In the prompt</source>
        <translation>Im Prompt</translation>
    </message>
    <message>
        <source>Tool calling: %1</source>
        <translation>Tool-Aufrufe: %1</translation>
    </message>
    <message>
        <source>Thinking</source>
        <translation>Denken</translation>
    </message>
    <message>
        <source>Thinking budget in tokens</source>
        <translation>Denkbudget in Tokens</translation>
    </message>
    <message>
        <source>tokens</source>
        <translation>Tokens</translation>
    </message>
    <message>
        <source>Edit LLM</source>
        <translation>LLM bearbeiten</translation>
    </message>
    <message>
        <source>Add LLM</source>
        <translation>LLM hinzufügen</translation>
    </message>
    <message>
        <source>Provider</source>
        <translation>Anbieter</translation>
    </message>
    <message>
        <source>none chosen</source>
        <translation>keiner gewählt</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>Loading the provider&apos;s models</source>
        <translation>Modelle des Anbieters werden geladen</translation>
    </message>
    <message>
        <source>API Key</source>
        <translation>API-Schlüssel</translation>
    </message>
    <message>
        <source>API Key (optional)</source>
        <translation>API-Schlüssel (optional)</translation>
    </message>
    <message>
        <source>Show API key</source>
        <translation>API-Schlüssel anzeigen</translation>
    </message>
    <message>
        <source>URL (optional)</source>
        <translation>URL (optional)</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>AddMcpSheet</name>
    <message>
        <source>Advanced: time limits and the client for signing in</source>
        <translation>Erweitert: Zeitlimits und der Client für die Anmeldung</translation>
    </message>
    <message>
        <source>Time limit for requests (seconds)</source>
        <translation>Zeitlimit für Anfragen (Sekunden)</translation>
    </message>
    <message>
        <source>30 when empty</source>
        <translation>30, wenn leer</translation>
    </message>
    <message>
        <source>Time limit for tool calls (seconds)</source>
        <translation>Zeitlimit für Tool-Aufrufe (Sekunden)</translation>
    </message>
    <message>
        <source>120 when empty</source>
        <translation>120, wenn leer</translation>
    </message>
    <message>
        <source>Edit MCP server</source>
        <translation>MCP-Server bearbeiten</translation>
    </message>
    <message>
        <source>Add MCP</source>
        <translation>MCP hinzufügen</translation>
    </message>
    <message>
        <source>Name of MCP Server</source>
        <translation>Name des MCP-Servers</translation>
    </message>
    <message>
        <source>Command/SSE URL</source>
        <translation>Befehl/SSE-URL</translation>
    </message>
    <message>
        <source>A command such as npx, or the server&apos;s http(s) URL</source>
        <translation>Ein Befehl wie npx oder die http(s)-URL des Servers</translation>
    </message>
    <message>
        <source>Arguments for the command</source>
        <translation>Argumente für den Befehl</translation>
    </message>
    <message>
        <source>Separated by commas, e.g. -y,@scope/server,--port,8080</source>
        <translation>Durch Kommas getrennt, z. B. -y,@scope/server,--port,8080</translation>
    </message>
    <message>
        <source>Environment variable name</source>
        <translation>Name der Umgebungsvariable</translation>
    </message>
    <message>
        <source>Environment variable value</source>
        <translation>Wert der Umgebungsvariable</translation>
    </message>
    <message>
        <source>Add environment variable</source>
        <translation>Umgebungsvariable hinzufügen</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
    <message>
        <source>Header name</source>
        <translation>Header-Name</translation>
    </message>
    <message>
        <source>Header value</source>
        <translation>Header-Wert</translation>
    </message>
    <message>
        <source>Show header values</source>
        <translation>Header-Werte anzeigen</translation>
    </message>
    <message>
        <source>Add header</source>
        <translation>Header hinzufügen</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>OAuth client ID</source>
        <translation>OAuth-Client-ID</translation>
    </message>
    <message>
        <source>Only if the server&apos;s sign-in wants a client registered beforehand</source>
        <translation>Nur nötig, wenn die Anmeldung des Servers einen vorab registrierten Client verlangt</translation>
    </message>
    <message>
        <source>OAuth client secret</source>
        <translation>OAuth-Client-Geheimnis</translation>
    </message>
    <message>
        <source>Kept as it is; type a new one to replace it</source>
        <translation>Bleibt unverändert; geben Sie ein neues ein, um es zu ersetzen</translation>
    </message>
    <message>
        <source>Optional</source>
        <translation>Optional</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>ArgumentsCheck</name>
    <message>
        <source>Not valid JSON: %1</source>
        <translation>Kein gültiges JSON: %1</translation>
    </message>
    <message>
        <source>The arguments must be a JSON object.</source>
        <translation>Die Argumente müssen ein JSON-Objekt sein.</translation>
    </message>
    <message>
        <source>Missing the required property &quot;%1&quot;.</source>
        <translation>Die erforderliche Eigenschaft „%1“ fehlt.</translation>
    </message>
</context>
<context>
    <name>AttachmentChip</name>
    <message>
        <source>Image %1</source>
        <translation>Bild %1</translation>
    </message>
    <message>
        <source>File %1</source>
        <translation>Datei %1</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
</context>
<context>
    <name>ChatInput</name>
    <message>
        <source>Type a message</source>
        <translation>Nachricht eingeben</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Send (Ctrl+Enter)</source>
        <translation>Senden (Strg+Eingabe)</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>Attach</source>
        <translation>Anhängen</translation>
    </message>
</context>
<context>
    <name>ChatPage</name>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message numerus="yes">
        <source>Send the edited message? It replaces the message, and the %n message(s) after it are removed.</source>
        <translation>
            <numerusform>Bearbeitete Nachricht senden? Sie ersetzt die bisherige, und die %n Nachricht danach wird entfernt.</numerusform>
            <numerusform>Bearbeitete Nachricht senden? Sie ersetzt die bisherige, und die %n Nachrichten danach werden entfernt.</numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Code copied to clipboard</source>
        <translation>Code in die Zwischenablage kopiert</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
    <message>
        <source>Open conversations</source>
        <translation>Unterhaltungen öffnen</translation>
    </message>
    <message>
        <source>Tessary</source>
        <translation>Tessary</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Please complete the configuration.</source>
        <translation>Bitte schließen Sie die Einrichtung ab.</translation>
    </message>
    <message>
        <source>Add a model in Settings</source>
        <translation>Modell in den Einstellungen hinzufügen</translation>
    </message>
    <message>
        <source>Attach files</source>
        <translation>Dateien anhängen</translation>
    </message>
    <message>
        <source>Text files and images (*.txt *.md *.csv *.json *.log *.png *.jpg *.jpeg *.webp *.gif)</source>
        <translation>Textdateien und Bilder (*.txt *.md *.csv *.json *.log *.png *.jpg *.jpeg *.webp *.gif)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
</context>
<context>
    <name>CodeBlock</name>
    <message>
        <source>code</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>Copy code</source>
        <translation>Code kopieren</translation>
    </message>
</context>
<context>
    <name>ConversationDrawer</name>
    <message>
        <source>Search conversations</source>
        <translation>Unterhaltungen durchsuchen</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Suchergebnisse</translation>
    </message>
    <message>
        <source>New Conversation</source>
        <translation>Neue Unterhaltung</translation>
    </message>
    <message>
        <source>No conversation holds these words.</source>
        <translation>Keine Unterhaltung enthält diese Wörter.</translation>
    </message>
    <message>
        <source>Rename conversation</source>
        <translation>Unterhaltung umbenennen</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Delete “%1”?</source>
        <translation>„%1“ löschen?</translation>
    </message>
    <message>
        <source>Conversations</source>
        <translation>Unterhaltungen</translation>
    </message>
    <message>
        <source>Create New Conversation</source>
        <translation>Neue Unterhaltung beginnen</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Swipe left to delete conversation</source>
        <translation>Zum Löschen der Unterhaltung nach links wischen</translation>
    </message>
    <message>
        <source>Its messages are deleted with it. This cannot be undone.</source>
        <translation>Ihre Nachrichten werden mit gelöscht. Dies kann nicht rückgängig gemacht werden.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Conversation exported</source>
        <translation>Unterhaltung exportiert</translation>
    </message>
    <message>
        <source>Conversation imported</source>
        <translation>Unterhaltung importiert</translation>
    </message>
    <message>
        <source>Import conversation…</source>
        <translation>Unterhaltung importieren…</translation>
    </message>
    <message>
        <source>Export conversation</source>
        <translation>Unterhaltung exportieren</translation>
    </message>
    <message>
        <source>Markdown, to read (*.md)</source>
        <translation>Markdown, zum Lesen (*.md)</translation>
    </message>
    <message>
        <source>JSON, to import again (*.json)</source>
        <translation>JSON, zum erneuten Importieren (*.json)</translation>
    </message>
    <message>
        <source>Import conversation</source>
        <translation>Unterhaltung importieren</translation>
    </message>
    <message>
        <source>Exported conversations (*.json)</source>
        <translation>Exportierte Unterhaltungen (*.json)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
</context>
<context>
    <name>ConversationRow</name>
    <message>
        <source>Actions for %1</source>
        <translation>Aktionen für %1</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation>Nicht mehr anheften</translation>
    </message>
    <message>
        <source>Pin</source>
        <translation>Anheften</translation>
    </message>
    <message>
        <source>New Conversation</source>
        <translation>Neue Unterhaltung</translation>
    </message>
    <message>
        <source>Delete conversation %1</source>
        <translation>Unterhaltung %1 löschen</translation>
    </message>
    <message>
        <source>Delete conversation</source>
        <translation>Unterhaltung löschen</translation>
    </message>
    <message>
        <source>Export…</source>
        <translation>Exportieren…</translation>
    </message>
</context>
<context>
    <name>DesktopNotifications</name>
    <message>
        <source>Reply finished</source>
        <translation>Antwort fertig</translation>
    </message>
    <message>
        <source>A tool of %1 asks to run.</source>
        <translation>Ein Tool von %1 möchte ausgeführt werden.</translation>
    </message>
    <message>
        <source>%1 of %2 asks to run.</source>
        <translation>%1 von %2 möchte ausgeführt werden.</translation>
    </message>
    <message>
        <source>Tool access requested</source>
        <translation>Tool-Zugriff angefragt</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>%1 waits for your answer.</source>
        <translation>%1 wartet auf Ihre Antwort.</translation>
    </message>
    <message>
        <source>A server asks a question</source>
        <translation>Ein Server stellt eine Frage</translation>
    </message>
</context>
<context>
    <name>ElicitationDialog</name>
    <message>
        <source>Question from %1</source>
        <translation>Frage von %1</translation>
    </message>
    <message>
        <source>This question comes from the MCP server %1, not from Tessary. Never enter passwords or keys here.</source>
        <translation>Diese Frage kommt vom MCP-Server %1, nicht von Tessary. Geben Sie hier niemals Passwörter oder Schlüssel ein.</translation>
    </message>
    <message>
        <source>It asks you to open this address in your browser:</source>
        <translation>Er bittet Sie, diese Adresse in Ihrem Browser zu öffnen:</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Host: %1</source>
        <translation>Host: %1</translation>
    </message>
    <message>
        <source>The address could not be opened. Copy it into your browser, then press Open again or Cancel.</source>
        <translation>Die Adresse konnte nicht geöffnet werden. Kopieren Sie sie in Ihren Browser und drücken Sie dann erneut Öffnen oder Abbrechen.</translation>
    </message>
    <message numerus="yes">
        <source>%n more question(s) waiting</source>
        <translation>
            <numerusform>%n weitere Frage wartet</numerusform>
            <numerusform>%n weitere Fragen warten</numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Decline</source>
        <translation>Ablehnen</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Annehmen</translation>
    </message>
</context>
<context>
    <name>ElicitationFieldEditor</name>
    <message>
        <source>Choose…</source>
        <translation>Auswählen …</translation>
    </message>
</context>
<context>
    <name>ElicitationForm</name>
    <message>
        <source>Enter an email address.</source>
        <translation>Geben Sie eine E-Mail-Adresse ein.</translation>
    </message>
    <message>
        <source>Enter an address such as https://example.org.</source>
        <translation>Geben Sie eine Adresse wie https://example.org ein.</translation>
    </message>
    <message>
        <source>Enter a date as YYYY-MM-DD.</source>
        <translation>Geben Sie ein Datum als JJJJ-MM-TT ein.</translation>
    </message>
    <message>
        <source>Enter a date and time as YYYY-MM-DDTHH:MM:SS.</source>
        <translation>Geben Sie Datum und Uhrzeit als JJJJ-MM-TTTHH:MM:SS ein.</translation>
    </message>
    <message>
        <source>This field is required.</source>
        <translation>Dieses Feld ist erforderlich.</translation>
    </message>
    <message>
        <source>Enter text.</source>
        <translation>Geben Sie einen Text ein.</translation>
    </message>
    <message>
        <source>Enter at least %1 characters.</source>
        <translation>Geben Sie mindestens %1 Zeichen ein.</translation>
    </message>
    <message>
        <source>Enter at most %1 characters.</source>
        <translation>Geben Sie höchstens %1 Zeichen ein.</translation>
    </message>
    <message>
        <source>Enter a number.</source>
        <translation>Geben Sie eine Zahl ein.</translation>
    </message>
    <message>
        <source>Enter a whole number.</source>
        <translation>Geben Sie eine ganze Zahl ein.</translation>
    </message>
    <message>
        <source>Enter %1 or more.</source>
        <translation>Geben Sie %1 oder mehr ein.</translation>
    </message>
    <message>
        <source>Enter %1 or less.</source>
        <translation>Geben Sie %1 oder weniger ein.</translation>
    </message>
    <message>
        <source>Choose yes or no.</source>
        <translation>Wählen Sie Ja oder Nein.</translation>
    </message>
    <message>
        <source>Choose one of the offered values.</source>
        <translation>Wählen Sie einen der angebotenen Werte.</translation>
    </message>
    <message>
        <source>Choose among the offered values.</source>
        <translation>Wählen Sie unter den angebotenen Werten.</translation>
    </message>
    <message>
        <source>Choose at least %1.</source>
        <translation>Wählen Sie mindestens %1.</translation>
    </message>
    <message>
        <source>Choose at most %1.</source>
        <translation>Wählen Sie höchstens %1.</translation>
    </message>
    <message>
        <source>The answer is no object.</source>
        <translation>Die Antwort ist kein Objekt.</translation>
    </message>
    <message>
        <source>The form has no such field.</source>
        <translation>Das Formular hat kein solches Feld.</translation>
    </message>
</context>
<context>
    <name>ExportMcpSheet</name>
    <message>
        <source>Export servers</source>
        <translation>Server exportieren</translation>
    </message>
    <message>
        <source>Include secrets</source>
        <translation>Geheimnisse einschließen</translation>
    </message>
    <message>
        <source>Writes the values of environment variables and headers too</source>
        <translation>Schreibt auch die Werte von Umgebungsvariablen und Headern</translation>
    </message>
    <message>
        <source>Exported servers</source>
        <translation>Exportierte Server</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
</context>
<context>
    <name>ImportMcpSheet</name>
    <message>
        <source>Import servers</source>
        <translation>Server importieren</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Replaces the configured server (its tool grants no longer apply)</source>
        <translation>Ersetzt den eingerichteten Server (seine Tool-Freigaben gelten dann nicht mehr)</translation>
    </message>
    <message>
        <source>Refused: %1</source>
        <translation>Abgelehnt: %1</translation>
    </message>
    <message>
        <source>Paste a configuration with &quot;mcpServers&quot; or &quot;servers&quot;, as server READMEs show it.</source>
        <translation>Fügen Sie eine Konfiguration mit „mcpServers“ oder „servers“ ein, wie sie in den READMEs der Server steht.</translation>
    </message>
    <message>
        <source>Configuration to import</source>
        <translation>Zu importierende Konfiguration</translation>
    </message>
    <message>
        <source>Note: %1</source>
        <translation>Hinweis: %1</translation>
    </message>
    <message>
        <source>The value of ${%1}</source>
        <translation>Der Wert von ${%1}</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <source>{&quot;mcpServers&quot;: {&quot;name&quot;: {&quot;command&quot;: &quot;npx&quot;, &quot;args&quot;: […]}}}</source>
        <translation>{&quot;mcpServers&quot;: {&quot;name&quot;: {&quot;command&quot;: &quot;npx&quot;, &quot;args&quot;: […]}}}</translation>
    </message>
</context>
<context>
    <name>LicensePage</name>
    <message>
        <source>Licenses</source>
        <translation>Lizenzen</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>%1 licence text</source>
        <translation>Lizenztext von %1</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>%1 — Tessary</source>
        <extracomment>The window title: the open conversation&apos;s title, then the app&apos;s name.</extracomment>
        <translation>%1 — Tessary</translation>
    </message>
    <message>
        <source>New conversation</source>
        <translation>Neue Unterhaltung</translation>
    </message>
    <message>
        <source>Search conversations</source>
        <translation>Unterhaltungen durchsuchen</translation>
    </message>
    <message>
        <source>Send the message</source>
        <translation>Nachricht senden</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Undo a deletion, while it is offered</source>
        <translation>Löschen rückgängig machen, solange es angeboten wird</translation>
    </message>
    <message>
        <source>Back, or close what is open</source>
        <translation>Zurück, oder Geöffnetes schließen</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Ctrl+N</source>
        <comment>keys</comment>
        <translation>Strg+N</translation>
    </message>
    <message>
        <source>Ctrl+F, Ctrl+K</source>
        <comment>keys</comment>
        <translation>Strg+F, Strg+K</translation>
    </message>
    <message>
        <source>Ctrl+Enter</source>
        <comment>keys</comment>
        <translation>Strg+Eingabe</translation>
    </message>
    <message>
        <source>Ctrl+,</source>
        <comment>keys</comment>
        <translation>Strg+,</translation>
    </message>
    <message>
        <source>Ctrl+?</source>
        <comment>keys</comment>
        <translation>Strg+?</translation>
    </message>
    <message>
        <source>Ctrl+Z</source>
        <comment>keys</comment>
        <translation>Strg+Z</translation>
    </message>
    <message>
        <source>Escape</source>
        <comment>keys</comment>
        <translation>Esc</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <comment>keys</comment>
        <translation>Strg+Q</translation>
    </message>
</context>
<context>
    <name>McpServerRow</name>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Switches the server on or off</source>
        <translation>Schaltet den Server ein oder aus</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>Restart %1</source>
        <translation>%1 neu starten</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>Tools of %1</source>
        <translation>Tools von %1</translation>
    </message>
    <message>
        <source>Offers the tool to the model, or not</source>
        <translation>Bietet das Tool dem Modell an oder nicht</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Wird gestartet …</translation>
    </message>
    <message>
        <source>Waiting for the browser…</source>
        <translation>Warten auf den Browser …</translation>
    </message>
    <message>
        <source>Sign-in failed: %1</source>
        <translation>Anmeldung fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>Sign-in required</source>
        <translation>Anmeldung erforderlich</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>Fehlgeschlagen: %1</translation>
    </message>
    <message numerus="yes">
        <source>%n tool(s)</source>
        <translation>
            <numerusform>%n Tool</numerusform>
            <numerusform>%n Tools</numerusform>
        </translation>
    </message>
    <message>
        <source>Opens the tool access rule</source>
        <translation>Öffnet die Regel für den Tool-Zugriff</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Sign in to %1</source>
        <translation>Bei %1 anmelden</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Cancel the sign-in to %1</source>
        <translation>Anmeldung bei %1 abbrechen</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Sign out of %1</source>
        <translation>Von %1 abmelden</translation>
    </message>
    <message>
        <source>Retry %1</source>
        <translation>%1 erneut versuchen</translation>
    </message>
    <message>
        <source>Edit %1</source>
        <translation>%1 bearbeiten</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Details of the failure of %1</source>
        <translation>Details zum Fehler von %1</translation>
    </message>
</context>
<context>
    <name>MessageBubble</name>
    <message>
        <source>Tool call: %1</source>
        <translation>Tool-Aufruf: %1</translation>
    </message>
    <message>
        <source>Edit message</source>
        <translation>Nachricht bearbeiten</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Regenerate</source>
        <translation>Neu erzeugen</translation>
    </message>
    <message>
        <source>New Message</source>
        <translation>Neue Nachricht</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>notice</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>message</source>
        <translation>Nachricht</translation>
    </message>
</context>
<context>
    <name>MessageContent</name>
    <message>
        <source>Copy message</source>
        <translation>Nachricht kopieren</translation>
    </message>
    <message>
        <source>Tool:

%1

Arguments:

%2</source>
        <translation>Tool:

%1

Argumente:

%2</translation>
    </message>
</context>
<context>
    <name>MessageList</name>
    <message>
        <source>Messages</source>
        <translation>Nachrichten</translation>
    </message>
    <message>
        <source>Jump to latest</source>
        <translation>Zur neuesten springen</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>%1: &quot;%2&quot; is ignored</source>
        <translation>%1: „%2“ wird ignoriert</translation>
    </message>
    <message>
        <source>The text is larger than %1 KiB</source>
        <translation>Der Text ist größer als %1 KiB</translation>
    </message>
    <message>
        <source>line %1, key %2</source>
        <translation>Zeile %1, Schlüssel %2</translation>
    </message>
    <message>
        <source>The text nests deeper than %1 levels</source>
        <translation>Der Text ist tiefer als %1 Ebenen verschachtelt</translation>
    </message>
    <message>
        <source>The text is no JSON object of servers</source>
        <translation>Der Text ist kein JSON-Objekt mit Servern</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is ignored</source>
        <translation>„%1“ wird ignoriert</translation>
    </message>
    <message>
        <source>%1: the servers must be a JSON object</source>
        <translation>%1: Die Server müssen ein JSON-Objekt sein</translation>
    </message>
    <message>
        <source>The text names no server</source>
        <translation>Der Text nennt keinen Server</translation>
    </message>
    <message>
        <source>the name is empty</source>
        <translation>der Name ist leer</translation>
    </message>
    <message>
        <source>the name is longer than %1 characters</source>
        <translation>der Name ist länger als %1 Zeichen</translation>
    </message>
    <message>
        <source>the name holds a control character</source>
        <translation>der Name enthält ein Steuerzeichen</translation>
    </message>
    <message>
        <source>%1: a server must be a JSON object</source>
        <translation>%1: Ein Server muss ein JSON-Objekt sein</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>Zeile %1: %2</translation>
    </message>
    <message>
        <source>%1 is refused: %2</source>
        <translation>%1 wird abgelehnt: %2</translation>
    </message>
    <message>
        <source>There is no server to import</source>
        <translation>Es gibt keinen Server zum Importieren</translation>
    </message>
    <message>
        <source>Fill in %1</source>
        <translation>%1 ausfüllen</translation>
    </message>
</context>
<context>
    <name>ServerRuleSheet</name>
    <message>
        <source>Tool access for %1</source>
        <translation>Tool-Zugriff für %1</translation>
    </message>
    <message>
        <source>Applies to this server as it is configured now; if it is replaced by another command or URL, every call is asked again.</source>
        <translation>Gilt für diesen Server, wie er jetzt eingerichtet ist; wird er durch einen anderen Befehl oder eine andere URL ersetzt, wird bei jedem Aufruf wieder gefragt.</translation>
    </message>
    <message>
        <source>Ask</source>
        <comment>tool access rule: ask before every call</comment>
        <translation>Fragen</translation>
    </message>
    <message>
        <source>Allow all tools</source>
        <translation>Alle Tools erlauben</translation>
    </message>
    <message>
        <source>Block all tools</source>
        <translation>Alle Tools sperren</translation>
    </message>
    <message>
        <source>Allow read-only tools without asking</source>
        <translation>Nur lesende Tools ohne Nachfrage erlauben</translation>
    </message>
    <message>
        <source>Trusts the server&apos;s own read-only marks on its tools</source>
        <translation>Vertraut den Angaben des Servers, welche seiner Tools nur lesen</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Notifications</source>
        <translation>Benachrichtigungen</translation>
    </message>
    <message>
        <source>Tell me when a reply finishes or a tool asks for access while the window is in the background</source>
        <translation>Benachrichtigen, wenn eine Antwort fertig ist oder ein Tool um Zugriff bittet, während das Fenster im Hintergrund ist</translation>
    </message>
    <message>
        <source>Import servers</source>
        <translation>Server importieren</translation>
    </message>
    <message>
        <source>Paste the servers of another client&apos;s configuration</source>
        <translation>Die Server aus der Konfiguration eines anderen Clients einfügen</translation>
    </message>
    <message>
        <source>Export servers</source>
        <translation>Server exportieren</translation>
    </message>
    <message>
        <source>The servers as other clients read them</source>
        <translation>Die Server so, wie andere Clients sie lesen</translation>
    </message>
    <message numerus="yes">
        <source>%n server(s) imported.</source>
        <translation>
            <numerusform>%n Server importiert.</numerusform>
            <numerusform>%n Server importiert.</numerusform>
        </translation>
    </message>
    <message>
        <source>All LLMs cleared.</source>
        <translation>Alle LLMs entfernt.</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>All MCP servers cleared.</source>
        <translation>Alle MCP-Server entfernt.</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Settings &amp; Preferences</source>
        <translation>Einstellungen &amp; Optionen</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Darstellung</translation>
    </message>
    <message>
        <source>LLM</source>
        <translation>LLM</translation>
    </message>
    <message>
        <source>selected</source>
        <translation>ausgewählt</translation>
    </message>
    <message>
        <source>select this model</source>
        <translation>dieses Modell auswählen</translation>
    </message>
    <message>
        <source>Edit %1 %2</source>
        <translation>%1 %2 bearbeiten</translation>
    </message>
    <message>
        <source>Remove %1 %2</source>
        <translation>%1 %2 entfernen</translation>
    </message>
    <message>
        <source>Add LLM</source>
        <translation>LLM hinzufügen</translation>
    </message>
    <message>
        <source>Add a new LLM</source>
        <translation>Ein neues LLM hinzufügen</translation>
    </message>
    <message>
        <source>Clear LLM</source>
        <translation>LLMs leeren</translation>
    </message>
    <message>
        <source>Clear all LLMs</source>
        <translation>Alle LLMs entfernen</translation>
    </message>
    <message>
        <source>MCP Servers</source>
        <translation>MCP-Server</translation>
    </message>
    <message>
        <source>Starting MCP servers</source>
        <translation>MCP-Server werden gestartet</translation>
    </message>
    <message>
        <source>Add MCP</source>
        <translation>MCP hinzufügen</translation>
    </message>
    <message>
        <source>Add a new MCP to the list</source>
        <translation>Einen neuen MCP-Server zur Liste hinzufügen</translation>
    </message>
    <message>
        <source>Clear MCP</source>
        <translation>MCP leeren</translation>
    </message>
    <message>
        <source>Clear the all MCP from the list</source>
        <translation>Alle MCP-Server aus der Liste entfernen</translation>
    </message>
</context>
<context>
    <name>ShortcutsPage</name>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>Tastenkürzel</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
</context>
<context>
    <name>SnackBar</name>
    <message>
        <source>%1 (%2: Ctrl+Z)</source>
        <translation>%1 (%2: Strg+Z)</translation>
    </message>
</context>
<context>
    <name>StartupNotice</name>
    <message>
        <source>Saved data</source>
        <translation>Gespeicherte Daten</translation>
    </message>
    <message>
        <source>Part of the saved data was damaged. Everything that could be read was restored; the damaged file was kept, unchanged, in %1.</source>
        <translation>Ein Teil der gespeicherten Daten war beschädigt. Alles Lesbare wurde wiederhergestellt; die beschädigte Datei wurde unverändert in %1 aufbewahrt.</translation>
    </message>
</context>
<context>
    <name>SuggestionChips</name>
    <message>
        <source>Suggestions</source>
        <translation>Vorschläge</translation>
    </message>
</context>
<context>
    <name>ThinkingIndicator</name>
    <message>
        <source>Thinking</source>
        <translation>Denkt nach</translation>
    </message>
    <message>
        <source>Thinking…</source>
        <translation>Denkt nach …</translation>
    </message>
</context>
<context>
    <name>ThinkingSection</name>
    <message>
        <source>Thinking…</source>
        <translation>Denkt nach …</translation>
    </message>
    <message>
        <source>Thought</source>
        <translation>Gedacht</translation>
    </message>
    <message>
        <source>Thought for less than a second</source>
        <translation>Weniger als eine Sekunde nachgedacht</translation>
    </message>
    <message>
        <source>Thought for %1 s</source>
        <translation>%1 s nachgedacht</translation>
    </message>
    <message>
        <source>Thinking</source>
        <translation>Denkt nach</translation>
    </message>
</context>
<context>
    <name>ToolAccess</name>
    <message>
        <source>always</source>
        <translation>immer</translation>
    </message>
    <message>
        <source>in one conversation</source>
        <translation>in einer Unterhaltung</translation>
    </message>
    <message>
        <source>allow all tools</source>
        <translation>alle Tools erlauben</translation>
    </message>
    <message>
        <source>block all tools</source>
        <translation>alle Tools sperren</translation>
    </message>
    <message>
        <source>allow read-only tools without asking</source>
        <translation>nur lesende Tools ohne Nachfrage erlauben</translation>
    </message>
    <message>
        <source>ask</source>
        <comment>tool access rule: ask before every call</comment>
        <translation>fragen</translation>
    </message>
</context>
<context>
    <name>ToolAccessDialog</name>
    <message>
        <source>Important: Approve only if you trust this server.
Malicious servers or content could attempt
harmful actions through your installed tools.</source>
        <translation>Wichtig: Erlauben Sie dies nur, wenn Sie diesem Server vertrauen.
Bösartige Server oder Inhalte könnten versuchen,
über Ihre installierten Tools Schaden anzurichten.</translation>
    </message>
    <message>
        <source>Tool Access Request</source>
        <translation>Anfrage für Tool-Zugriff</translation>
    </message>
    <message>
        <source>A tool from &quot;%1&quot; wants to perform an action:</source>
        <translation>Ein Tool von „%1“ möchte eine Aktion ausführen:</translation>
    </message>
    <message>
        <source>Unknown Tool</source>
        <translation>Unbekanntes Tool</translation>
    </message>
    <message>
        <source>Tool %1</source>
        <translation>Tool %1</translation>
    </message>
    <message>
        <source>Arguments</source>
        <translation>Argumente</translation>
    </message>
    <message>
        <source>Edit arguments</source>
        <translation>Argumente bearbeiten</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Allow in this conversation</source>
        <translation>In dieser Unterhaltung erlauben</translation>
    </message>
    <message>
        <source>Always allow this tool</source>
        <translation>Dieses Tool immer erlauben</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Ablehnen</translation>
    </message>
</context>
<context>
    <name>ToolAccessSection</name>
    <message>
        <source>Tool access</source>
        <translation>Tool-Zugriff</translation>
    </message>
    <message>
        <source>Nothing allowed ahead of time: every tool call is asked.</source>
        <translation>Nichts ist vorab erlaubt: Bei jedem Tool-Aufruf wird gefragt.</translation>
    </message>
    <message>
        <source>%1, %2, no longer applies</source>
        <translation>%1, %2, gilt nicht mehr</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>no longer applies: the server was replaced or removed</source>
        <translation>gilt nicht mehr: Der Server wurde ersetzt oder entfernt</translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation>Widerrufen</translation>
    </message>
    <message>
        <source>Revoke all</source>
        <translation>Alle widerrufen</translation>
    </message>
    <message>
        <source>Revoke every grant and rule: every tool call is asked again</source>
        <translation>Alle Freigaben und Regeln widerrufen: Bei jedem Tool-Aufruf wird wieder gefragt</translation>
    </message>
</context>
<context>
    <name>ToolCallCard</name>
    <message>
        <source>Tool call %1 on %2</source>
        <translation>Tool-Aufruf %1 auf %2</translation>
    </message>
    <message>
        <source>Tool call %1</source>
        <translation>Tool-Aufruf %1</translation>
    </message>
    <message>
        <source>Not run yet</source>
        <translation>Noch nicht ausgeführt</translation>
    </message>
    <message>
        <source>Arguments: %1</source>
        <translation>Argumente: %1</translation>
    </message>
    <message>
        <source>Hide result</source>
        <translation>Ergebnis ausblenden</translation>
    </message>
    <message>
        <source>Show result</source>
        <translation>Ergebnis anzeigen</translation>
    </message>
    <message>
        <source>Result: %1</source>
        <translation>Ergebnis: %1</translation>
    </message>
    <message>
        <source>Running…</source>
        <translation>Läuft …</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
</context>
<context>
    <name>ToolMenuModel</name>
    <message>
        <source>%1 with each request</source>
        <translation>%1 bei jeder Anfrage</translation>
    </message>
</context>
<context>
    <name>ToolStep</name>
    <message>
        <source>Not run</source>
        <translation>Nicht ausgeführt</translation>
    </message>
</context>
<context>
    <name>ToolTokens</name>
    <message>
        <source>≈ %1 tokens</source>
        <translation>≈ %1 Tokens</translation>
    </message>
    <message>
        <source>Tokens of the tool-use prompt, counted with the o200k_base tokenizer; approximate for models with other tokenizers</source>
        <translation>Tokens des Tool-Prompts, gezählt mit dem Tokenizer o200k_base; für Modelle mit anderen Tokenizern nur ungefähr</translation>
    </message>
    <message>
        <source>Takes more than %1% of the model&apos;s context</source>
        <translation>Belegt mehr als %1 % des Kontexts des Modells</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>A desktop chat client for language models, with tools from MCP servers.</source>
        <translation>Ein Desktop-Chat-Client für Sprachmodelle, mit Tools von MCP-Servern.</translation>
    </message>
</context>
<context>
    <name>tessary::mcp::McpClient</name>
    <message>
        <source>the %1 s limit for tool calls ran out</source>
        <translation>das Limit von %1 s für Tool-Aufrufe ist abgelaufen</translation>
    </message>
    <message>
        <source>the %1 s limit for requests ran out</source>
        <translation>das Limit von %1 s für Anfragen ist abgelaufen</translation>
    </message>
</context>
<context>
    <name>tessary::ui::ChatSession</name>
    <message>
        <source>The model service %1 takes no images: remove them or choose another model.</source>
        <translation>Der Modelldienst %1 nimmt keine Bilder an: Entfernen Sie sie oder wählen Sie ein anderes Modell.</translation>
    </message>
    <message>
        <source>Only files on this computer can be attached.</source>
        <translation>Nur Dateien auf diesem Computer können angehängt werden.</translation>
    </message>
    <message>
        <source>A message takes at most %1 files.</source>
        <translation>Eine Nachricht nimmt höchstens %1 Dateien auf.</translation>
    </message>
</context>
<context>
    <name>tessary::ui::ConversationListModel</name>
    <message>
        <source>The conversation is no longer there.</source>
        <translation>Die Unterhaltung gibt es nicht mehr.</translation>
    </message>
    <message>
        <source>Choose a file on this computer.</source>
        <translation>Wählen Sie eine Datei auf diesem Computer.</translation>
    </message>
    <message>
        <source>Could not export the conversation: %1</source>
        <translation>Die Unterhaltung konnte nicht exportiert werden: %1</translation>
    </message>
    <message>
        <source>Nothing can be imported now.</source>
        <translation>Jetzt kann nichts importiert werden.</translation>
    </message>
    <message>
        <source>Nothing was imported: %1</source>
        <translation>Nichts wurde importiert: %1</translation>
    </message>
    <message>
        <source>Conversation</source>
        <translation>Unterhaltung</translation>
    </message>
</context>
<context>
    <name>tessary::ui::DialogElicitor</name>
    <message>
        <source>An email address</source>
        <translation>Eine E-Mail-Adresse</translation>
    </message>
    <message>
        <source>A web address</source>
        <translation>Eine Webadresse</translation>
    </message>
    <message>
        <source>A date, as 2026-12-31</source>
        <translation>Ein Datum, etwa 2026-12-31</translation>
    </message>
    <message>
        <source>A date and time, as 2026-12-31T18:30:00Z</source>
        <translation>Datum und Uhrzeit, etwa 2026-12-31T18:30:00Z</translation>
    </message>
    <message>
        <source>%1 to %2 characters</source>
        <translation>%1 bis %2 Zeichen</translation>
    </message>
    <message>
        <source>At least %1 characters</source>
        <translation>Mindestens %1 Zeichen</translation>
    </message>
    <message>
        <source>At most %1 characters</source>
        <translation>Höchstens %1 Zeichen</translation>
    </message>
    <message>
        <source>A whole number</source>
        <translation>Eine ganze Zahl</translation>
    </message>
    <message>
        <source>from %1 to %2</source>
        <translation>von %1 bis %2</translation>
    </message>
    <message>
        <source>%1 or more</source>
        <translation>%1 oder mehr</translation>
    </message>
    <message>
        <source>%1 or less</source>
        <translation>%1 oder weniger</translation>
    </message>
    <message>
        <source>Choose %1 to %2</source>
        <translation>Wählen Sie %1 bis %2</translation>
    </message>
    <message>
        <source>Choose at least %1</source>
        <translation>Wählen Sie mindestens %1</translation>
    </message>
    <message>
        <source>Choose at most %1</source>
        <translation>Wählen Sie höchstens %1</translation>
    </message>
</context>
<context>
    <name>tessary::ui::DialogToolApprover</name>
    <message>
        <source>… (%1 more characters not shown)</source>
        <translation>… (%1 weitere Zeichen nicht angezeigt)</translation>
    </message>
</context>
<context>
    <name>tessary::ui::HelpSite</name>
    <message>
        <source>Could not open the help page: it is not installed (%1 is missing).</source>
        <translation>Die Hilfeseite konnte nicht geöffnet werden: Sie ist nicht installiert (%1 fehlt).</translation>
    </message>
    <message>
        <source>Could not open the help page %1: no program to show web pages is set up on this computer. Open the file in a web browser.</source>
        <translation>Die Hilfeseite %1 konnte nicht geöffnet werden: Auf diesem Computer ist kein Programm zum Anzeigen von Webseiten eingerichtet. Öffnen Sie die Datei in einem Webbrowser.</translation>
    </message>
    <message>
        <source>Could not open %1: no web browser is set up on this computer.</source>
        <translation>%1 konnte nicht geöffnet werden: Auf diesem Computer ist kein Webbrowser eingerichtet.</translation>
    </message>
</context>
<context>
    <name>tessary::ui::LlmDraft</name>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>On</source>
        <translation>An</translation>
    </message>
    <message>
        <source>Model&apos;s default</source>
        <translation>Vorgabe des Modells</translation>
    </message>
    <message>
        <source>Choose a provider.</source>
        <translation>Wählen Sie einen Anbieter.</translation>
    </message>
    <message>
        <source>Choose or type a model.</source>
        <translation>Wählen Sie ein Modell oder geben Sie eines ein.</translation>
    </message>
    <message>
        <source>Enter the API key: %1 needs one.</source>
        <translation>Geben Sie den API-Schlüssel ein: %1 benötigt einen.</translation>
    </message>
</context>
<context>
    <name>tessary::ui::McpServerDraft</name>
    <message>
        <source>A time limit is a whole number of seconds from 1 to %1.</source>
        <translation>Ein Zeitlimit ist eine ganze Zahl von Sekunden zwischen 1 und %1.</translation>
    </message>
    <message>
        <source>Give the server a name.</source>
        <translation>Geben Sie dem Server einen Namen.</translation>
    </message>
    <message>
        <source>Enter the command that starts the server, or its http(s) URL.</source>
        <translation>Geben Sie den Befehl ein, der den Server startet, oder seine http(s)-URL.</translation>
    </message>
    <message>
        <source>The URL is not a valid http or https address.</source>
        <translation>Die URL ist keine gültige http- oder https-Adresse.</translation>
    </message>
</context>
<context>
    <name>tessary::ui::McpSettings</name>
    <message>
        <source>The servers cannot be changed now</source>
        <translation>Die Server können gerade nicht geändert werden</translation>
    </message>
    <message>
        <source>It could not be started.</source>
        <translation>Er konnte nicht gestartet werden.</translation>
    </message>
</context>
<context>
    <name>tessary::ui::MessageListModel</name>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
</context>
<context>
    <name>tessary::ui::ThemeSettings</name>
    <message>
        <source>LIGHT</source>
        <comment>appearance</comment>
        <translation>HELL</translation>
    </message>
    <message>
        <source>DARK</source>
        <comment>appearance</comment>
        <translation>DUNKEL</translation>
    </message>
    <message>
        <source>SYSTEM</source>
        <comment>appearance: as the desktop is</comment>
        <translation>SYSTEM</translation>
    </message>
</context>
<context>
    <name>tessary::ui::ToolAccessSettings</name>
    <message>
        <source>All tools of %1</source>
        <translation>Alle Tools von %1</translation>
    </message>
    <message>
        <source>Set %1</source>
        <comment>a rule, with the time it was set</comment>
        <translation>Festgelegt am %1</translation>
    </message>
    <message>
        <source>Revoke the rule for %1: %2</source>
        <translation>Regel für %1 widerrufen: %2</translation>
    </message>
    <message>
        <source>%1 on %2</source>
        <comment>a tool on its server</comment>
        <translation>%1 auf %2</translation>
    </message>
    <message>
        <source>in the conversation “%1”</source>
        <translation>in der Unterhaltung „%1“</translation>
    </message>
    <message>
        <source>Granted %1</source>
        <translation>Erteilt am %1</translation>
    </message>
    <message>
        <source>Revoke: always allow %1 on %2</source>
        <translation>Widerrufen: %1 auf %2 immer erlauben</translation>
    </message>
    <message>
        <source>Revoke: allow %1 on %2 %3</source>
        <translation>Widerrufen: %1 auf %2 %3 erlauben</translation>
    </message>
</context>
<context>
    <name>tessary::ui::attachmentreader</name>
    <message>
        <source>%1 cannot be attached: %2</source>
        <translation>%1 kann nicht angehängt werden: %2</translation>
    </message>
    <message>
        <source>the image is larger than %1 MiB</source>
        <translation>das Bild ist größer als %1 MiB</translation>
    </message>
    <message>
        <source>the image is larger than %1 MiB and cannot be scaled down here</source>
        <translation>das Bild ist größer als %1 MiB und kann hier nicht verkleinert werden</translation>
    </message>
    <message>
        <source>the image is damaged</source>
        <translation>das Bild ist beschädigt</translation>
    </message>
    <message>
        <source>the image has more than %1 million pixels</source>
        <translation>das Bild hat mehr als %1 Millionen Pixel</translation>
    </message>
    <message>
        <source>the image stays larger than %1 MiB when scaled down</source>
        <translation>das Bild bleibt auch verkleinert größer als %1 MiB</translation>
    </message>
    <message>
        <source>a text file may hold at most %1 KiB</source>
        <translation>eine Textdatei darf höchstens %1 KiB groß sein</translation>
    </message>
    <message>
        <source>it is neither a UTF-8 text file nor a PNG, JPEG, WebP or GIF image</source>
        <translation>sie ist weder eine UTF-8-Textdatei noch ein PNG-, JPEG-, WebP- oder GIF-Bild</translation>
    </message>
    <message>
        <source>the file is larger than %1 MiB</source>
        <translation>die Datei ist größer als %1 MiB</translation>
    </message>
</context>
</TS>
