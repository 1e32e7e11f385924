UPDATE project_policies SET trash_patterns = '[]', trash_exclude = '[]';
