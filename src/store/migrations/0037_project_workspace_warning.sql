ALTER TABLE projects ADD COLUMN workspace_warning TEXT NOT NULL DEFAULT '';

ALTER TABLE projects ADD COLUMN workspace_warning_workspace TEXT NOT NULL DEFAULT '';
