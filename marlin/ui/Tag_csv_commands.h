// The configuration menu's "Экспорт тэгов в CSV" and "Импорт тэгов из CSV":
// the file dialogs, the file itself, and what came of it told to the operator
// through the dialog service. The table and its checks are Tag_csv's.
#pragma once

class CAppCore;
class QWidget;

// Asks for a file and writes every tag into it; in either mode.
void ExportTagsCsvCommand(QWidget *parent, CAppCore &core);  // [ui]
// Asks for a file and adds its tags to the configuration, in configuration
// mode only. True when the configuration changed: the caller then rebuilds
// the tree.
bool ImportTagsCsvCommand(QWidget *parent, CAppCore &core);  // [ui]
