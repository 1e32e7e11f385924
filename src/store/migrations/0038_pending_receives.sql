CREATE TABLE IF NOT EXISTS pending_receives (
    id         TEXT NOT NULL PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    run_id     TEXT NOT NULL,
    name       TEXT NOT NULL DEFAULT '',
    folder     TEXT NOT NULL DEFAULT '',
    sources    TEXT NOT NULL DEFAULT '',
    status     TEXT NOT NULL,
    attempts   INTEGER NOT NULL DEFAULT 0,
    error      TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_pending_receives_project_run ON pending_receives(project_id, run_id);

CREATE INDEX IF NOT EXISTS idx_pending_receives_status ON pending_receives(project_id, status, created_at);
