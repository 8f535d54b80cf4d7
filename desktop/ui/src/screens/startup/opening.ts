// The page's first calls, made as its code starts to run and before React
// and the frame are even set up: the file of the screen the address opens,
// the start-up probe's call and, with a session held, that screen's first
// lists go out together instead of one after the other; the probe and the
// screen take their replies (see startEarly). main.tsx imports this module
// first.
import { startEarly } from '../../api/client';
import { statusApi } from '../../api/status';
import { currentLocation } from '../../lib/router';
import { getToken } from '../../lib/session';
import { findRoute } from '../frame/menu';

const opening = findRoute(currentLocation().path)?.route;
opening?.preload?.();
startEarly(() => {
  statusApi.status();
  if (getToken()) opening?.early?.();
});
