CREATE TABLE sessions (
    id         TEXT NOT NULL PRIMARY KEY,
    label      TEXT NOT NULL,
    created_at TEXT NOT NULL
);

-- No reference to projects: a session keeps its windows when a project goes.
CREATE TABLE session_windows (
    session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    project_id TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    left       INTEGER NOT NULL DEFAULT 0,
    top        INTEGER NOT NULL DEFAULT 0,
    right      INTEGER NOT NULL DEFAULT 0,
    bottom     INTEGER NOT NULL DEFAULT 0,
    tabs       TEXT NOT NULL DEFAULT '[]',
    active_tab INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (session_id, project_id)
);

CREATE INDEX idx_session_windows_order ON session_windows(session_id, sort_order);

CREATE TABLE app_state (
    key   TEXT NOT NULL PRIMARY KEY,
    value TEXT NOT NULL DEFAULT ''
);
