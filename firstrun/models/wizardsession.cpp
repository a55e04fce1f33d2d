// The wizard's shared state and its apply step.
#include "wizardsession.h"

#include "wizardsettings.h"

void WizardSession::Load() { Load(ReadFreeEdition()); }

void WizardSession::Load(const FreeEdition& free) {
  m_free = free;
  m_startPort = WizardStartPort(m_free.listenPort);
  // Both lists are emptied first, so loading again does not duplicate items.
  rules = {};
  lists = {};
  // Without a free edition the lists stay empty, so Facts reports no rules listed.
  if (!m_free.installed) return;
  for (const char* file : kFreeRuleFiles)
    for (const std::string& name : ReadRuleNames(m_free.folder, file)) rules.Add(name);
  for (const char* pattern : {"*.lst", "*.wrd"})
    for (const std::string& name : FindListFiles(m_free.folder, pattern)) lists.Add(name);
  // Every item starts selected, in keeping with the default "copy all" choice.
  rules.SelectAll();
  lists.SelectAll();
}

ApplyResult WizardSession::Apply(int listenPort, int separatorChar, const std::string& dataRoot) {
  ApplyResult r;
  r.settingsSaved = SaveWizardSettings(listenPort, separatorChar);
  // Settings are saved first; without a free edition there is nothing to copy.
  if (!m_free.installed) return r;
  const std::string folder = dataRoot + "/rules";
  r.listsFailed = CopyLists(m_free.folder, lists, folder);
  for (const char* file : kFreeRuleFiles)
    if (!m_import.CopyRules(m_free.folder, file, rules, folder)) r.rulesWritten = false;
  return r;
}
