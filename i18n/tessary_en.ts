<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ChatPage</name>
    <message numerus="yes">
        <source>Send the edited message? It replaces the message, and the %n message(s) after it are removed.</source>
        <translation>
            <numerusform>Send the edited message? It replaces the message, and the message after it is removed.</numerusform>
            <numerusform>Send the edited message? It replaces the message, and the %n messages after it are removed.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ElicitationDialog</name>
    <message numerus="yes">
        <source>%n more question(s) waiting</source>
        <translation>
            <numerusform>%n more question waiting</numerusform>
            <numerusform>%n more questions waiting</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>McpServerRow</name>
    <message numerus="yes">
        <source>%n tool(s)</source>
        <translation>
            <numerusform>%n tool</numerusform>
            <numerusform>%n tools</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message numerus="yes">
        <source>%n server(s) imported.</source>
        <translation>
            <numerusform>%n server imported.</numerusform>
            <numerusform>%n servers imported.</numerusform>
        </translation>
    </message>
</context>
</TS>
