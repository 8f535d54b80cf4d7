// First, so the opening calls go out before the rest of the page is set up.
import './screens/startup/opening';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { DropGuard, LeaveGuard } from './components';
import { AppRoot } from './screens/startup/AppRoot';
import { UiErrorBoundary } from './screens/startup/UiErrorBoundary';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <UiErrorBoundary>
      <AppRoot />
      <LeaveGuard />
      <DropGuard />
    </UiErrorBoundary>
  </StrictMode>,
);
