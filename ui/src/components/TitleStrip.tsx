import type { ReactNode } from 'react';
import { hasSystemTitleBar } from '../format';

const systemTitleBar = hasSystemTitleBar(
  typeof navigator === 'undefined' ? null : navigator.userAgent,
);

// The 38 px strip along the top, the drag region of a window without a title
// bar. Under a system title bar it would be dead space: only its controls are
// kept, in a plain bar, and an empty strip is left out.
export function TitleStrip({ children }: { children?: ReactNode }) {
  if (systemTitleBar) return children ? <div className="toolbar">{children}</div> : null;
  return (
    <div className="title-strip" data-drag-region>
      {children}
    </div>
  );
}
