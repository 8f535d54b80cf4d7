export { Badge, StatusBadge } from './Badge';
export { Button, type ButtonVariant } from './Button';
export { CheckBox, SearchInput, Tabs, TextField, ToggleRow } from './Fields';
export { Card, Collapse, EmptyState, ErrorBox, LoadingText, PageHeader, Skeleton, StatTile } from './Layout';
export { Modal } from './Modal';
