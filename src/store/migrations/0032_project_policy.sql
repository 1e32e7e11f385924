CREATE TABLE project_policies (
    project_id      TEXT NOT NULL PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
    trash_patterns  TEXT NOT NULL DEFAULT '[]',
    trash_exclude   TEXT NOT NULL DEFAULT '[]',
    ignore_patterns TEXT NOT NULL DEFAULT '[]',
    updated_at      TEXT NOT NULL
);
