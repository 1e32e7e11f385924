// The page's copy of ui.json. The page sends it back whole through SaveSettings, without the
// window members, which the program keeps itself.

import './errors.js';
import { bridge } from './bridge.js';

function defaultSettings() {
  return {
    panel_position: 'bottom',
    board_view: 'tiles',
    active_binder: '',
    active_pintable: '',
    active_pinboard: '',
    active_pages: {},
    language: 'ru',
    machine_alias: '',
    default_level: 'normal',
    default_part_size: 0,
    auto_backup_enabled: false,
    auto_backup_keep: 7,
    journal_days: 30,
  };
}

export let pageSettings = defaultSettings();

export const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// ui.json may come from another machine's backup: members of a wrong type fall back to the
// defaults instead of reaching the screens.
export function normalizeSettings(raw) {
  const r = isPlainObject(raw) ? raw : {};
  const s = defaultSettings();
  const str = (v, dflt) => (typeof v === 'string' ? v : dflt);
  s.panel_position =
    r.panel_position === 'right' ? 'right' : r.panel_position === 'bottom' ? 'bottom' : s.panel_position;
  s.board_view = r.board_view === 'rows' ? 'rows' : 'tiles';
  s.active_binder = str(r.active_binder, '');
  s.active_pintable = str(r.active_pintable, '');
  s.active_pinboard = str(r.active_pinboard, '');
  s.active_pages = isPlainObject(r.active_pages) ? Object.assign({}, r.active_pages) : {};
  s.language = str(r.language, 'ru');
  s.machine_alias = str(r.machine_alias, '');
  s.default_level = str(r.default_level, 'normal');
  s.default_part_size = finite(r.default_part_size) ? r.default_part_size : 0;
  s.auto_backup_enabled = r.auto_backup_enabled === true;
  s.auto_backup_keep = finite(r.auto_backup_keep) && r.auto_backup_keep !== 0 ? r.auto_backup_keep : 7;
  s.journal_days =
    finite(r.journal_days) && r.journal_days !== 0 ? Math.min(60, Math.max(10, Math.round(r.journal_days))) : 30;
  s.check_updates = r.check_updates !== false;
  s.debug_logs = r.debug_logs === true;
  s.skipped_version = str(r.skipped_version, '');
  return s;
}

export function applyLoadedSettings(raw) {
  pageSettings = normalizeSettings(raw);
  return pageSettings;
}

// Every SaveSettings waits for the one before it: the program writes ui.json whole and the last
// write wins, so two saves in flight could land in either order and a silent save of an older
// record could undo a change the user just made. Each save sends the record as it is when it
// leaves; the members a dialog changes join the record only once their save succeeded.
let settingsSaveChain = Promise.resolve();

export function saveSettings(changes) {
  const send = () => {
    const record = Object.assign({}, pageSettings, changes || {});
    return bridge.call('SaveSettings', record).then((value) => {
      if (changes) Object.assign(pageSettings, changes);
      return value;
    });
  };
  const result = settingsSaveChain.then(send, send);
  settingsSaveChain = result.catch(() => {});
  return result;
}
