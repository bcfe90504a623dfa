// Qt's own texts (the boxes' buttons, file dialogs, context menus) in the
// operator's language.
#pragma once

// Loads Qt's translation for the locale: the system's, or the one
// MARLIN_LOCALE names (ru_RU, say) where the system's is not generated,
// which then becomes the program's default locale. After the application
// object is made.
void InstallQtTranslations();  // [ui]
