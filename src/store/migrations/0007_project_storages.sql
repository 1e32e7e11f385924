CREATE TABLE project_storages (
    id                TEXT NOT NULL PRIMARY KEY,
    project_id        TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    label             TEXT NOT NULL,
    path              TEXT NOT NULL,
    enabled           INTEGER NOT NULL DEFAULT 1,
    created_at        TEXT NOT NULL,
    updated_at        TEXT NOT NULL,
    last_checked_at   TEXT NOT NULL DEFAULT '',
    last_error        TEXT NOT NULL DEFAULT '',
    last_our_archives INTEGER NOT NULL DEFAULT 0,
    last_mismatched   INTEGER NOT NULL DEFAULT 0,
    UNIQUE (project_id, path)
);

CREATE INDEX idx_project_storages_project ON project_storages(project_id);
