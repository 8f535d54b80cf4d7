// The location of the URL fragment, followed as it changes: a navigation, a
// typed address, or back and forward.
import { useEffect, useRef, useState } from 'react';
import { currentLocation, type Location } from '../lib/router';

export function useLocation(): Location {
  const [location, setLocation] = useState(currentLocation);
  const drawn = useRef({ hash: window.location.hash, state: window.history.state as unknown });
  useEffect(() => {
    const update = () => setLocation(currentLocation());
    window.addEventListener('hashchange', update);
    window.addEventListener('popstate', update);
    // A change between the first drawing and now had no listener yet.
    if (window.location.hash !== drawn.current.hash || window.history.state !== drawn.current.state) update();
    return () => {
      window.removeEventListener('hashchange', update);
      window.removeEventListener('popstate', update);
    };
  }, []);
  return location;
}
