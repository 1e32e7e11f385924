CREATE TABLE trash_rules (
    id         TEXT NOT NULL PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    action     TEXT NOT NULL CHECK (action IN ('delete', 'ignore')),
    target     TEXT NOT NULL CHECK (target IN ('file', 'dir', 'any')),
    pattern    TEXT NOT NULL,
    scope      TEXT NOT NULL DEFAULT '',
    neighbor   TEXT NOT NULL DEFAULT '',
    priority   INTEGER NOT NULL DEFAULT 0,
    enabled    INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX idx_trash_rules_project ON trash_rules(project_id, priority DESC, created_at);
