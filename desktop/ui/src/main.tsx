import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { AppRoot, startOpeningCalls } from './screens/startup/AppRoot';
import { UiErrorBoundary } from './screens/startup/UiErrorBoundary';

startOpeningCalls();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <UiErrorBoundary>
      <AppRoot />
    </UiErrorBoundary>
  </StrictMode>,
);
