CREATE TABLE archive_copies (
    id         TEXT NOT NULL PRIMARY KEY,
    run_id     TEXT NOT NULL REFERENCES archive_runs(id) ON DELETE CASCADE,
    dest       TEXT NOT NULL,
    status     TEXT NOT NULL,
    files      INTEGER NOT NULL DEFAULT 0,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    error      TEXT NOT NULL DEFAULT '',
    attempts   INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (run_id, dest)
);

CREATE INDEX idx_archive_copies_run ON archive_copies(run_id);
