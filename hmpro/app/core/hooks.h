// Entry points of the parts that start-up and shut-down drive.
#pragma once

// The listener (started by the tray timer's first tick).
void CreateAcceptor();
// Rule-script engine.
bool StartFilterEngine();
void StopFilterEngine();
// Data folder and filter configuration.
void PrepareDataFolder();
void ReleaseFilterConfiguration();
