// The location of the URL fragment, followed as it changes: a navigation, a
// typed address, or back and forward.
import { useEffect, useState } from 'react';
import { currentLocation, type Location } from '../lib/router';

export function useLocation(): Location {
  const [location, setLocation] = useState(currentLocation);
  useEffect(() => {
    const update = () => setLocation(currentLocation());
    window.addEventListener('hashchange', update);
    window.addEventListener('popstate', update);
    return () => {
      window.removeEventListener('hashchange', update);
      window.removeEventListener('popstate', update);
    };
  }, []);
  return location;
}
