// The page's entry. Importing the last listed file evaluates every file of scripts.list in
// its order (each imports the one before it).
import './reports.js';
import { storageGet, storageSet } from './storage.js';
import { bridge } from './bridge.js';
import { showError } from './errors.js';
import { pageSettings, saveSettings } from './settings.js';
import { journalLog, journalStrip, pageJournal } from './journal.js';
import { appConfirm } from './dialog.js';
import { pageOps } from './program_events.js';
import { closePopup } from './popup.js';
import { pageTest } from './testsupport.js';
import { refreshBoard } from './board.js';
import { selectProject, showDetailsTab } from './details.js';
import { closeAttention, openAttention } from './attention.js';
import { closeSettingsDialog, openSettingsDialog } from './settings_dialog.js';
import { closeUpdateDialog, openAboutDialog, openUpdateDialog, updateState } from './update.js';
import { closeSessionsDialog, openSessionsDialog } from './windows.js';
import { selectedProjectId } from './tabhost.js';
import { selectedRunId } from './runselection.js';
import { loadCleanupPolicy, loadCleanupRules, loadCleanupTemplates } from './cleanup.js';
import { loadArchiveHistory } from './history.js';
import { loadFolderStats } from './archive.js';
import { loadDeliveryTable } from './delivery.js';
import { loadSendQueue } from './queue.js';
import { loadStorages } from './storages.js';
import { loadReport } from './reports.js';

// The names the program's test scripts (tests/ui, run in the page by a test build) reach by
// their bare name: read-only properties of window that always show the current value.
// Nothing of the page itself uses them.
Object.defineProperties(window, {
  storageGet: { get: () => storageGet, enumerable: true },
  storageSet: { get: () => storageSet, enumerable: true },
  bridge: { get: () => bridge, enumerable: true },
  showError: { get: () => showError, enumerable: true },
  pageSettings: { get: () => pageSettings, enumerable: true },
  saveSettings: { get: () => saveSettings, enumerable: true },
  journalLog: { get: () => journalLog, enumerable: true },
  journalStrip: { get: () => journalStrip, enumerable: true },
  pageJournal: { get: () => pageJournal, enumerable: true },
  appConfirm: { get: () => appConfirm, enumerable: true },
  pageOps: { get: () => pageOps, enumerable: true },
  closePopup: { get: () => closePopup, enumerable: true },
  pageTest: { get: () => pageTest, enumerable: true },
  refreshBoard: { get: () => refreshBoard, enumerable: true },
  selectProject: { get: () => selectProject, enumerable: true },
  showDetailsTab: { get: () => showDetailsTab, enumerable: true },
  closeAttention: { get: () => closeAttention, enumerable: true },
  openAttention: { get: () => openAttention, enumerable: true },
  closeSettingsDialog: { get: () => closeSettingsDialog, enumerable: true },
  openSettingsDialog: { get: () => openSettingsDialog, enumerable: true },
  closeUpdateDialog: { get: () => closeUpdateDialog, enumerable: true },
  openAboutDialog: { get: () => openAboutDialog, enumerable: true },
  openUpdateDialog: { get: () => openUpdateDialog, enumerable: true },
  updateState: { get: () => updateState, enumerable: true },
  closeSessionsDialog: { get: () => closeSessionsDialog, enumerable: true },
  openSessionsDialog: { get: () => openSessionsDialog, enumerable: true },
  selectedProjectId: { get: () => selectedProjectId, enumerable: true },
  selectedRunId: { get: () => selectedRunId, enumerable: true },
});

// The tab loaders the details panel looks up on window by name (a screen's loader there, or
// a stand-in a test puts in its place).
window.loadSendQueue = loadSendQueue;
window.loadArchiveHistory = loadArchiveHistory;
window.loadDeliveryTable = loadDeliveryTable;
window.loadStorages = loadStorages;
window.loadFolderStats = loadFolderStats;
window.loadReport = loadReport;
window.loadCleanupTemplates = loadCleanupTemplates;
window.loadCleanupRules = loadCleanupRules;
window.loadCleanupPolicy = loadCleanupPolicy;
