// The route the page shows follows the address, also a change made before
// the hook listened.
import { render, screen } from '@testing-library/react';
import { useLayoutEffect } from 'react';
import { describe, expect, it } from 'vitest';
import { useLocation } from './useLocation';

describe('useLocation', () => {
  it('follows an address changed after its first drawing and before it listened', () => {
    window.history.replaceState(null, '', '#/');
    // Changes the address before the screen around it starts listening, as a
    // click as quick as a script can make does.
    function Quick() {
      useLayoutEffect(() => {
        window.history.replaceState(null, '', '#/kommunikation');
      }, []);
      return null;
    }
    function Shows() {
      const location = useLocation();
      return (
        <>
          <p>{location.path}</p>
          <Quick />
        </>
      );
    }
    render(<Shows />);
    expect(screen.getByText('/kommunikation')).toBeTruthy();
  });
});
