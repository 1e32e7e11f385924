-- Окно проекта привязано к машине: состояние одной машины не должно затирать состояние другой.
CREATE TABLE project_windows_new (
    project_id       TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    machine_id       TEXT NOT NULL,
    left             INTEGER NOT NULL DEFAULT 0,
    top              INTEGER NOT NULL DEFAULT 0,
    right            INTEGER NOT NULL DEFAULT 0,
    bottom           INTEGER NOT NULL DEFAULT 0,
    tabs             TEXT NOT NULL DEFAULT '[]',
    active_tab       INTEGER NOT NULL DEFAULT 0,
    restore_on_start INTEGER NOT NULL DEFAULT 1,
    closed_at        TEXT,
    PRIMARY KEY (project_id, machine_id)
);

INSERT INTO project_windows_new
    (project_id, machine_id, left, top, right, bottom, tabs, active_tab, restore_on_start, closed_at)
SELECT project_id, machine_id, left, top, right, bottom, tabs, active_tab, restore_on_start, closed_at
FROM project_windows;

DROP TABLE project_windows;

ALTER TABLE project_windows_new RENAME TO project_windows;

-- Один путь на одной машине нельзя зарегистрировать дважды.
CREATE UNIQUE INDEX idx_project_locations_machine_path ON project_locations(machine_id, path);
