// What the wizard writes into the "hmpro" settings ("ListenPort",
// "SeparatorChar") and the one it reads for its e-mail client page
// ("ClientSetupHost", the host of the page about setting up e-mail
// clients).
#pragma once

#include <optional>
#include <string>

// Sets "ListenPort" and "SeparatorChar" (int) of key "hmpro", path "/", in
// the settings collection; false when they could not be saved.
bool SaveWizardSettings(int listenPort, int separatorChar);

// The port the listen-port page starts with: on a first run (no completed
// wizard yet) the free edition's port when it has one; else the user's
// saved "ListenPort" (default.dat's on a new install); else the shipped
// default.
int WizardStartPort(const std::optional<int>& freeEditionPort);

// The host of the web page about setting up e-mail clients
// ("ClientSetupHost" of key "hmpro", path "/"); empty by default.
std::string ReadClientSetupHost();

// Where "View The Web Pages" leads: with a host (letters, digits, '.',
// '-' and a ':port' only) "http://<host>/support/ecconfig.asp"; else, and
// for any other host text, our own page "<programFolder>/help/mailclient.html"
// as a file address.
std::string ClientSetupAddress(const std::string& host, const std::string& programFolder);
