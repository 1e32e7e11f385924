CREATE TABLE projects (
    id         TEXT NOT NULL PRIMARY KEY,
    title      TEXT NOT NULL,
    alias      TEXT NOT NULL DEFAULT '',
    status     TEXT NOT NULL DEFAULT 'act',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE project_locations (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    machine_id TEXT NOT NULL,
    path       TEXT NOT NULL,
    is_primary INTEGER NOT NULL DEFAULT 1,
    last_seen  TEXT NOT NULL,
    PRIMARY KEY (project_id, machine_id)
);

CREATE TABLE project_folders (
    id               TEXT NOT NULL PRIMARY KEY,
    project_id       TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    rel_path         TEXT NOT NULL,
    name             TEXT NOT NULL,
    version          TEXT NOT NULL DEFAULT '',
    state            TEXT NOT NULL DEFAULT 'active',
    markers          TEXT NOT NULL DEFAULT '[]',
    archive_selected INTEGER NOT NULL DEFAULT 1,
    last_seen        TEXT NOT NULL,
    UNIQUE (project_id, rel_path)
);

CREATE INDEX idx_project_folders_project ON project_folders(project_id);

CREATE TABLE layout_entries (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    role       TEXT NOT NULL,
    pattern    TEXT NOT NULL DEFAULT '',
    rel_path   TEXT NOT NULL DEFAULT '',
    label      TEXT NOT NULL DEFAULT '',
    ord        INTEGER NOT NULL DEFAULT 0,
    visible    INTEGER NOT NULL DEFAULT 1
);

CREATE INDEX idx_layout_entries_project ON layout_entries(project_id, ord);

CREATE TABLE project_windows (
    project_id       TEXT NOT NULL PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
    machine_id       TEXT NOT NULL,
    left             INTEGER NOT NULL DEFAULT 0,
    top              INTEGER NOT NULL DEFAULT 0,
    right            INTEGER NOT NULL DEFAULT 0,
    bottom           INTEGER NOT NULL DEFAULT 0,
    tabs             TEXT NOT NULL DEFAULT '[]',
    active_tab       INTEGER NOT NULL DEFAULT 0,
    restore_on_start INTEGER NOT NULL DEFAULT 1,
    closed_at        TEXT
);
