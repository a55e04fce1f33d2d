// The window ids of the wizard's controls, as the help pop-ups and the
// window tests know them.
#pragma once

enum WizardControlId {
  ID_WIZARD_TEXT = 10000,  // every static text
  ID_LISTEN_PORT = 10001,
  ID_SEPARATOR_CHAR = 10002,
  ID_RULES_NONE = 10003,
  ID_RULES_ALL = 10004,
  ID_RULES_SELECTED = 10005,
  ID_RULES_LIST = 10006,
  ID_LISTS_NONE = 10007,
  ID_LISTS_ALL = 10008,
  ID_LISTS_SELECTED = 10009,
  ID_LISTS_LIST = 10010,
  ID_VIEW_WEB_PAGES = 10011,
};
