// A link to a route of the page (in the URL fragment).
import type { AnchorHTMLAttributes } from 'react';

export function RouteLink({ to, ...rest }: { to: string } & Omit<AnchorHTMLAttributes<HTMLAnchorElement>, 'href'>) {
  return <a href={'#' + to} {...rest} />;
}
