ALTER TABLE projects ADD COLUMN pintable_id TEXT NOT NULL DEFAULT 'pintable-default';

-- A project sits on the page of its group.
UPDATE projects
SET pintable_id = COALESCE(
    (SELECT g.pintable_id FROM pinboards g WHERE g.id = projects.pinboard_id),
    'pintable-default');

CREATE INDEX idx_projects_pintable_order ON projects(pintable_id, sort_order);
