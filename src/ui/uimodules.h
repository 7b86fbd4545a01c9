#pragma once

// The feature modules are linked in as static plugins (tessary_ui); a program that loads their
// QML includes this header in one of its source files so that every module is registered before
// the first QML is read.

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tessary_Ui_AssetsPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_CommonPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_TextEnginesPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_RenderingPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_ToolAccessPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_ElicitationPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Tessary_Ui_SettingsPlugin)
