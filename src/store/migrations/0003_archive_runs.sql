CREATE TABLE archive_runs (
    id                TEXT NOT NULL PRIMARY KEY,
    project_id        TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    project_folder_id TEXT NOT NULL REFERENCES project_folders(id) ON DELETE CASCADE,
    batch_id          TEXT NOT NULL,
    status            TEXT NOT NULL,
    level             TEXT NOT NULL,
    archive_path      TEXT NOT NULL,
    manifest_path     TEXT NOT NULL,
    size_bytes        INTEGER NOT NULL DEFAULT 0,
    sha256            TEXT NOT NULL DEFAULT '',
    files             INTEGER NOT NULL DEFAULT 0,
    created_at        TEXT NOT NULL,
    note              TEXT NOT NULL DEFAULT '',
    error             TEXT NOT NULL DEFAULT ''
);

CREATE INDEX idx_archive_runs_project ON archive_runs(project_id, created_at DESC);

CREATE INDEX idx_archive_runs_folder ON archive_runs(project_folder_id, created_at DESC);
